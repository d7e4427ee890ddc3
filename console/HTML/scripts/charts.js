// Charts of the console, drawn as inline SVG from the answers of
// /getdata.html. Every element with a "data-chart" attribute is filled:
//   data-chart   the id of the statement (its "<id>_sql.txt")
//   data-n       the last column that the answer quotes
//   data-kind    "bars" (columns) or "hbars" (rows of bars)
//   data-series  names of the value columns, comma-separated
//   data-colors  optional class per series ("ok", "bad")
//   data-labels  optional label texts, "C=Completed,E=Failed"
// Texts from the answer reach the page only as text nodes, never as markup.
(function () {
  "use strict";

  var SVG = "http://www.w3.org/2000/svg";

  // Reads the answer of /getdata.html: nested arrays of single-quoted texts
  // (with backslash escapes) and bare values. Nothing is evaluated.
  function parseData(text) {
    var pos = 0;

    function fail(what) {
      throw new Error("Unexpected " + what + " at " + pos);
    }

    function blanks() {
      while (pos < text.length && /\s/.test(text.charAt(pos))) {
        pos++;
      }
    }

    function quoted() {
      var out = "";
      pos++;  // the opening quote
      while (pos < text.length) {
        var c = text.charAt(pos++);
        if (c === "'") {
          return out;
        }
        if (c !== "\\") {
          out += c;
          continue;
        }
        var e = text.charAt(pos++);
        if (e === "n") {
          out += "\n";
        } else if (e === "r") {
          out += "\r";
        } else if (e === "t") {
          out += "\t";
        } else if (e === "u") {
          var hex = text.substr(pos, 4);
          if (!/^[0-9a-fA-F]{4}$/.test(hex)) {
            fail("escape");
          }
          out += String.fromCharCode(parseInt(hex, 16));
          pos += 4;
        } else {
          out += e;
        }
      }
      fail("end of text");
    }

    function bare() {
      var start = pos;
      while (pos < text.length && ",]".indexOf(text.charAt(pos)) < 0) {
        pos++;
      }
      var word = text.substring(start, pos).trim();
      if (word === "") {
        return null;
      }
      var number = Number(word);
      return isNaN(number) ? word : number;
    }

    function value() {
      blanks();
      var c = text.charAt(pos);
      if (c === "[") {
        return list();
      }
      if (c === "'") {
        return quoted();
      }
      return bare();
    }

    function list() {
      var items = [];
      pos++;  // "["
      blanks();
      if (text.charAt(pos) === "]") {
        pos++;
        return items;
      }
      for (;;) {
        items.push(value());
        blanks();
        var c = text.charAt(pos++);
        if (c === "]") {
          return items;
        }
        if (c !== ",") {
          fail(c ? "'" + c + "'" : "end of text");
        }
      }
    }

    blanks();
    if (text.charAt(pos) !== "[") {
      fail("start");
    }
    var result = list();
    blanks();
    if (pos < text.length) {
      fail("text after the end");
    }
    return result;
  }

  // The rows of one statement: the first series of the answer.
  function load(id, n, recordId) {
    var url = "/getdata.html?id=" + encodeURIComponent(id) + "&n=" + encodeURIComponent(n);
    if (recordId !== undefined && recordId !== null) {
      url += "&record_id=" + encodeURIComponent(recordId);
    }
    return fetch(url, { credentials: "same-origin", cache: "no-store" })
      .then(function (response) {
        if (!response.ok) {
          throw new Error("HTTP " + response.status);
        }
        return response.text();
      })
      .then(function (text) {
        var data = parseData(text);
        return data.length ? data[0] : [];
      });
  }

  function svg(name, attributes, parent) {
    var node = document.createElementNS(SVG, name);
    Object.keys(attributes || {}).forEach(function (key) {
      node.setAttribute(key, attributes[key]);
    });
    if (parent) {
      parent.appendChild(node);
    }
    return node;
  }

  function text(parent, x, y, content, attributes) {
    var node = svg("text", attributes || {}, parent);
    node.setAttribute("x", x);
    node.setAttribute("y", y);
    node.textContent = content;
    return node;
  }

  // The axis of the largest total: a step of 1, 2 or 5 times a power of
  // ten (whole numbers when every value is one), at most five steps.
  function axisOf(totals) {
    var largest = Math.max.apply(null, totals.concat([0]));
    var whole = totals.every(function (t) { return Math.round(t) === t; });
    if (largest <= 0) {
      return { step: 1, count: 1, max: 1 };
    }
    var rough = largest / 5;
    var power = Math.pow(10, Math.floor(Math.log10(rough)));
    var step = 10 * power;
    [1, 2, 5].some(function (m) {
      if (m * power >= rough) {
        step = m * power;
        return true;
      }
      return false;
    });
    if (whole) {
      step = Math.max(1, Math.round(step));
    }
    var count = Math.max(1, Math.ceil(largest / step));
    return { step: step, count: count, max: step * count };
  }

  // The width the chart has in its card, in pixels.
  function widthOf(box) {
    return Math.max(280, Math.round(box.clientWidth || 560));
  }

  function formatNumber(value) {
    if (Math.abs(value) >= 1000) {
      return Math.round(value).toLocaleString();
    }
    return String(Math.round(value * 100) / 100);
  }

  function numberOf(value) {
    var number = typeof value === "number" ? value : Number(value);
    return isFinite(number) ? number : 0;
  }

  function labelOf(value, labels) {
    var label = value === null || value === undefined ? "" : String(value).trim();
    return Object.prototype.hasOwnProperty.call(labels, label) ? labels[label] : label;
  }

  function seriesClass(options, index) {
    return "bar " + (options.colors[index] || "series-" + index);
  }

  function tooltip(node, label, series, value) {
    svg("title", {}, node).textContent = label + " - " + series + ": " + formatNumber(value);
  }

  // Columns, stacked when there is more than one series.
  function drawBars(box, rows, options) {
    var width = widthOf(box);
    var height = 260;
    var left = 44;
    var bottom = 28;
    var top = 12;
    var plot = height - top - bottom;
    var totals = rows.map(function (row) {
      return options.series.reduce(function (sum, _, i) {
        return sum + numberOf(row[i + 1]);
      }, 0);
    });
    var axis = axisOf(totals);
    var max = axis.max;
    var root = svg("svg", { viewBox: "0 0 " + width + " " + height, role: "img" }, box);
    for (var g = 0; g <= axis.count; g++) {
      var y = top + plot - (plot * g) / axis.count;
      svg("line", { x1: left, x2: width - 8, y1: y, y2: y, "class": g ? "grid-line" : "axis" }, root);
      text(root, left - 6, y + 4, formatNumber(axis.step * g), { "text-anchor": "end" });
    }
    var slot = (width - left - 8) / Math.max(rows.length, 1);
    var barWidth = Math.max(4, Math.min(48, slot * 0.6));
    // Every n-th label only, so that no two of them overlap (about 7 pixels
    // a character at the chart's text size).
    var longest = rows.reduce(function (n, row) {
      return Math.max(n, labelOf(row[0], options.labels).length);
    }, 1);
    var every = Math.max(1, Math.ceil((longest * 7 + 8) / slot));
    rows.forEach(function (row, index) {
      var label = labelOf(row[0], options.labels);
      var x = left + slot * index + (slot - barWidth) / 2;
      var base = top + plot;
      options.series.forEach(function (name, s) {
        var value = numberOf(row[s + 1]);
        var h = (plot * value) / max;
        var bar = svg("rect", { x: x, y: base - h, width: barWidth, height: h, rx: 3,
                                "class": seriesClass(options, s) }, root);
        tooltip(bar, label, name, value);
        base -= h;
      });
      if ((rows.length - 1 - index) % every === 0) {
        // Kept inside the chart at both ends.
        var half = (label.length * 7) / 2;
        var centre = Math.min(width - 2 - half, Math.max(half + 2, x + barWidth / 2));
        text(root, centre, height - 10, label, { "text-anchor": "middle" });
      }
    });
    legend(box, options);
  }

  // One row per label, stacked bars growing to the right.
  function drawHorizontalBars(box, rows, options) {
    var width = widthOf(box);
    var rowHeight = 32;
    var labelWidth = Math.min(200, Math.round(width * 0.35));
    var height = Math.max(rows.length, 1) * rowHeight + 8;
    var totals = rows.map(function (row) {
      return options.series.reduce(function (sum, _, i) {
        return sum + numberOf(row[i + 1]);
      }, 0);
    });
    var max = axisOf(totals).max;
    var plot = width - labelWidth - 70;
    var root = svg("svg", { viewBox: "0 0 " + width + " " + height, role: "img" }, box);
    rows.forEach(function (row, index) {
      var label = labelOf(row[0], options.labels);
      var y = 4 + index * rowHeight;
      // As much of the label as its column holds (about 7 pixels a character).
      var room = Math.max(4, Math.floor((labelWidth - 8) / 7));
      var shown = label.length > room ? label.substring(0, room - 1) + "..." : label;
      var name = text(root, labelWidth - 8, y + 20, shown, { "text-anchor": "end" });
      svg("title", {}, name).textContent = label;
      var x = labelWidth;
      options.series.forEach(function (series, s) {
        var value = numberOf(row[s + 1]);
        var w = (plot * value) / max;
        var bar = svg("rect", { x: x, y: y + 6, width: w, height: rowHeight - 12, rx: 3,
                                "class": seriesClass(options, s) }, root);
        tooltip(bar, label, series, value);
        x += w;
      });
      text(root, x + 6, y + 20, formatNumber(totals[index]), { "class": "value" });
    });
    if (options.series.length > 1) {
      legend(box, options);
    }
  }

  function legend(box, options) {
    if (options.series.length < 2) {
      return;
    }
    var list = document.createElement("div");
    list.className = "legend";
    options.series.forEach(function (name, s) {
      var item = document.createElement("span");
      var swatch = document.createElement("i");
      swatch.className = options.colors[s] || "series-" + s;
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(name));
      list.appendChild(item);
    });
    box.appendChild(list);
  }

  function message(box, className, content) {
    var p = document.createElement("p");
    p.className = className;
    p.textContent = content;
    box.appendChild(p);
  }

  function optionsOf(box) {
    var labels = {};
    (box.getAttribute("data-labels") || "").split(",").forEach(function (pair) {
      var at = pair.indexOf("=");
      if (at > 0) {
        labels[pair.substring(0, at)] = pair.substring(at + 1);
      }
    });
    return {
      kind: box.getAttribute("data-kind") || "bars",
      series: (box.getAttribute("data-series") || "Value").split(","),
      colors: (box.getAttribute("data-colors") || "").split(",").filter(Boolean),
      labels: labels
    };
  }

  function draw(box, rows) {
    box.textContent = "";
    if (!rows.length) {
      message(box, "empty", "No data yet");
      box.setAttribute("data-state", "empty");
      return;
    }
    var options = optionsOf(box);
    if (options.kind === "hbars") {
      drawHorizontalBars(box, rows, options);
    } else {
      drawBars(box, rows, options);
    }
    box.setAttribute("data-state", "drawn");
  }

  function fill(box) {
    load(box.getAttribute("data-chart"), box.getAttribute("data-n") || "0",
         box.getAttribute("data-record-id"))
      .then(function (rows) {
        draw(box, rows);
      })
      .catch(function () {
        box.textContent = "";
        message(box, "failed", "The chart data could not be loaded.");
        box.setAttribute("data-state", "failed");
      });
  }

  window.TessalyCharts = { parseData: parseData, load: load, draw: draw };

  document.addEventListener("DOMContentLoaded", function () {
    Array.prototype.forEach.call(document.querySelectorAll(".chart[data-chart]"), fill);
  });
})();
