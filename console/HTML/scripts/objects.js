// The repository objects page: the object tree, one level at a time, from
// the statement "7_sql.txt" (name, type name, object id, object type,
// number of children) with the parent's id as the record id. Packages link
// to their executions of this month. Names are shown as text only.
(function () {
  "use strict";

  var PACKAGE = 300;

  function pad(number) {
    return (number < 10 ? "0" : "") + number;
  }

  function day(date) {
    return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate());
  }

  function monthRuns(objectId) {
    var today = new Date();
    var first = new Date(today.getFullYear(), today.getMonth(), 1);
    return "/showexecutionlog.html?status=A&from=" + day(first) + "&to=" + day(today) +
      "&object_id=" + encodeURIComponent(objectId);
  }

  function node(tree, row) {
    var name = row[0] === null ? "" : String(row[0]);
    var kind = row[1] === null ? "" : String(row[1]);
    var id = Number(row[2]);
    var type = Number(row[3]);
    var children = Number(row[4]) || 0;

    var item = document.createElement("li");
    var line = document.createElement("span");
    line.className = "node";
    var toggle = document.createElement("button");
    toggle.type = "button";
    toggle.className = "toggle";
    toggle.textContent = "+";
    toggle.disabled = children === 0;
    toggle.setAttribute("aria-label", "Open");
    line.appendChild(toggle);

    var icon = document.createElement("img");
    icon.alt = "";
    if (isFinite(type)) {
      icon.src = "/images/" + Math.trunc(type) + ".png";
    }
    line.appendChild(icon);

    var label;
    if (type === PACKAGE && isFinite(id)) {
      label = document.createElement("a");
      label.href = monthRuns(id);
    } else {
      label = document.createElement("span");
    }
    label.className = "name";
    label.textContent = name;
    line.appendChild(label);

    var kindText = document.createElement("span");
    kindText.className = "kind";
    kindText.textContent = kind;
    line.appendChild(kindText);

    var idText = document.createElement("span");
    idText.className = "id";
    idText.textContent = isFinite(id) ? "#" + id : "";
    line.appendChild(idText);
    item.appendChild(line);

    var loaded = false;
    var list = null;
    toggle.addEventListener("click", function () {
      if (list) {
        list.hidden = !list.hidden;
        toggle.textContent = list.hidden ? "+" : "-";
        return;
      }
      if (loaded) {
        return;
      }
      loaded = true;
      list = document.createElement("ul");
      item.appendChild(list);
      toggle.textContent = "-";
      level(tree, list, id);
    });
    return item;
  }

  function level(tree, list, parentId) {
    window.TessalyCharts.load(tree.getAttribute("data-chart"), tree.getAttribute("data-n"),
                              String(parentId))
      .then(function (rows) {
        rows.forEach(function (row) {
          list.appendChild(node(tree, row));
        });
        list.setAttribute("data-state", "loaded");
      })
      .catch(function () {
        var item = document.createElement("li");
        item.className = "failed";
        item.textContent = "The objects could not be loaded.";
        list.appendChild(item);
      });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var tree = document.getElementById("objects");
    if (tree) {
      level(tree, tree, tree.getAttribute("data-root"));
    }
  });
})();
