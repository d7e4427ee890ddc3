// Opens the page that a clickable row names (the "href" attribute of rows
// with the class "clickableRow") when the row is clicked, or when Enter is
// pressed on it. Links inside the row keep their own target.
(function () {
  "use strict";

  function follow(row) {
    var target = row.getAttribute("href");
    if (target) {
      window.location.href = target;
    }
  }

  document.addEventListener("DOMContentLoaded", function () {
    Array.prototype.forEach.call(document.querySelectorAll("tr.clickableRow"), function (row) {
      row.tabIndex = 0;
      row.addEventListener("click", function (event) {
        if (event.target.closest("a")) {
          return;
        }
        follow(row);
      });
      row.addEventListener("keydown", function (event) {
        if (event.key === "Enter") {
          follow(row);
        }
      });
    });
  });
})();
