// The run list's filter: shows the request's period, status and object in
// the form (today when no period is given), keeps the object when the form
// is sent, and fills the period links.
(function () {
  "use strict";

  function pad(number) {
    return (number < 10 ? "0" : "") + number;
  }

  function day(date) {
    return date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate());
  }

  function validDay(text) {
    return /^\d{4}-\d{2}-\d{2}$/.test(text || "") ? text : "";
  }

  document.addEventListener("DOMContentLoaded", function () {
    var params = new URLSearchParams(window.location.search);
    var today = new Date();
    var from = validDay(params.get("from")) || day(today);
    var to = validDay(params.get("to")) || day(today);
    var status = params.get("status") || "A";
    var objectId = params.get("object_id") || "";

    document.getElementById("from").value = from;
    document.getElementById("to").value = to;
    var select = document.getElementById("status");
    select.value = status;
    if (select.value !== status) {
      select.value = "A";
    }
    if (/^-?\d+$/.test(objectId) && objectId !== "-1000") {
      var hidden = document.getElementById("object_id");
      hidden.value = objectId;
      hidden.disabled = false;
      document.getElementById("allObjects").hidden = false;
    }

    var yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    var week = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
    var month = new Date(today.getFullYear(), today.getMonth(), 1);
    var periods = {
      today: [today, today],
      yesterday: [yesterday, yesterday],
      week: [week, today],
      month: [month, today]
    };
    Array.prototype.forEach.call(document.querySelectorAll("#periods a"), function (link) {
      var period = periods[link.getAttribute("data-period")];
      var query = new URLSearchParams();
      query.set("from", day(period[0]));
      query.set("to", day(period[1]));
      query.set("status", select.value);
      if (!document.getElementById("object_id").disabled) {
        query.set("object_id", objectId);
      }
      link.href = "/showexecutionlog.html?" + query.toString();
      if (day(period[0]) === from && day(period[1]) === to) {
        link.className = "current";
      }
    });
  });
})();
