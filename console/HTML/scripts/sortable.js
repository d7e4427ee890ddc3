// Sorts the rows of every table with the class "sortable" when a header cell
// is clicked; a second click on the same cell reverses the order. Numbers
// sort as numbers, everything else as text.
(function () {
  "use strict";

  function cellText(row, index) {
    var cell = row.cells[index];
    if (!cell) {
      return "";
    }
    var image = cell.querySelector("img[title]");
    var text = cell.textContent.trim();
    return text === "" && image ? image.getAttribute("title") : text;
  }

  function asNumber(text) {
    if (!/^[-+]?[0-9][0-9.,]*%?$/.test(text)) {
      return NaN;
    }
    return parseFloat(text.replace(/,/g, "").replace("%", ""));
  }

  function sortTable(table, index, descending) {
    var body = table.tBodies[0];
    if (!body) {
      return;
    }
    var rows = Array.prototype.slice.call(body.rows);
    var numeric = rows.every(function (row) {
      var text = cellText(row, index);
      return text === "" || !isNaN(asNumber(text));
    });
    rows.sort(function (a, b) {
      var x = cellText(a, index);
      var y = cellText(b, index);
      var order;
      if (numeric) {
        order = (x === "" ? -Infinity : asNumber(x)) - (y === "" ? -Infinity : asNumber(y));
        if (isNaN(order)) {
          order = 0;
        }
      } else {
        order = x.localeCompare(y, undefined, { numeric: true, sensitivity: "base" });
      }
      return descending ? -order : order;
    });
    rows.forEach(function (row) {
      body.appendChild(row);
    });
  }

  function prepare(table) {
    var head = table.tHead;
    if (!head || !head.rows.length) {
      return;
    }
    var cells = head.rows[0].cells;
    Array.prototype.forEach.call(cells, function (cell, index) {
      cell.addEventListener("click", function () {
        var descending = cell.classList.contains("sorted-asc");
        Array.prototype.forEach.call(cells, function (other) {
          other.classList.remove("sorted-asc", "sorted-desc");
        });
        cell.classList.add(descending ? "sorted-desc" : "sorted-asc");
        sortTable(table, index, descending);
      });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    Array.prototype.forEach.call(document.querySelectorAll("table.sortable"), prepare);
  });
})();
