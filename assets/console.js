/* Oruvane node console: fills in the client-side facts of the page.
   It reads nothing from the network; the page's policy forbids connections. */
(function () {
  "use strict";

  function byId(id) {
    return document.getElementById(id);
  }

  function show(id, text, state) {
    var el = byId(id);
    if (!el) {
      return;
    }
    el.textContent = text;
    if (state) {
      el.className = "state " + state;
    }
  }

  function two(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function stamp(d) {
    return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) +
      " " + two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
  }

  function start() {
    show("loaded-at", stamp(new Date()));
    show("page-origin", window.location.host || "(no host)");
    show("console-state", "running", "ok");

    var client = window.selmirClient;
    if (client && typeof client.version === "string") {
      show("client-runtime", "loaded, version " + client.version, "ok");
      client.consent(byId("consent"), byId("consent-ok"));
    } else {
      show("client-runtime", "not loaded", "warn");
    }
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
}());
