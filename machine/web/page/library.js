// The web machine's calls into the page (emscripten JS library). The page's own script,
// mvk.js, sets the Module.mvk* hooks these call.
mergeInto(LibraryManager.library, {
  // Sleeps for `ms`, the browser running meanwhile; with wakeOnKey, Module.mvkWake (a key or
  // a break) ends the sleep early.
  mvk_wait: function (ms, wakeOnKey) {
    if (Module.mvkYielded) Module.mvkYielded();
    return Asyncify.handleSleep(function (wakeUp) {
      var done = false;
      var timer = 0;
      var finish = function () {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (Module.mvkWakeKey === finish) Module.mvkWakeKey = null;
        wakeUp();
      };
      timer = setTimeout(finish, ms);
      if (wakeOnKey) Module.mvkWakeKey = finish;
    });
  },
  mvk_wake: function () {
    var wake = Module.mvkWakeKey;
    if (wake) setTimeout(wake, 0);
  },
  mvk_files_ready: function () {
    return Module.mvkFilesReady ? 1 : 0;
  },
  mvk_card_write: function (reg, value, timeMs, tick) {
    if (Module.mvkCardWrite) Module.mvkCardWrite(reg, value, timeMs, tick);
  },
  mvk_program_ended: function (code) {
    if (Module.mvkProgramEnded) Module.mvkProgramEnded(code);
  },
});
