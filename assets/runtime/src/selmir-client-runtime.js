/* selmir client runtime: the small client helper shared by node pages.
   It keeps no state in the browser (no cookies, no storage) and opens no connections. */
(function () {
  "use strict";

  /* Shows the consent notice until the visitor acknowledges it for this page view. */
  function consent(notice, button) {
    if (!notice) {
      return;
    }
    notice.hidden = false;
    if (button) {
      button.addEventListener("click", function () {
        notice.hidden = true;
      });
    }
  }

  window.selmirClient = Object.freeze({
    version: "1.0",
    consent: consent
  });
}());
