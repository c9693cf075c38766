// The installer's page: the canvas, the keyboard, the sound, the release's files and the zip
// of the installed folder around the web machine (installer.js and installer.wasm, made by
// emscripten). The page's files are named in mvkPage (index.html): the release's files, the
// sound worklet, the zip library.
'use strict';

var mvk = {
  started: performance.now(),
  firstTitleFrameMs: null,  // from navigation to the first frame with the title out of the dark
  exitCode: null,
  cardWrites: [],           // reg, value, tick, timeMs of the card's first writes, for the tests
  recordCard: true,         // until cardWrites holds recordLimit numbers
  recordLimit: 400000,
  registers: new Uint8Array(256),
  audio: null,
  soundNode: null,
  pendingWrites: [],
  lastFlushMs: 0,
};

(function () {
  var canvas = document.getElementById('screen');
  var context = canvas.getContext('2d', {alpha: false});
  var image = context.createImageData(720, 400);
  var notice = document.getElementById('notice');
  var download = document.getElementById('download');

  // --- the release's files, fetched while the machine loads ---------------------------------
  var releaseFiles = Promise.all(mvkPage.files.map(function (name) {
    return fetch('release/' + encodeURIComponent(name)).then(function (response) {
      if (!response.ok) throw new Error(name + ': ' + response.status);
      return response.arrayBuffer();
    }).then(function (data) {
      return {name: name, data: new Uint8Array(data)};
    });
  }));

  // The program starts without waiting for them: the machine's file services wait until
  // they are in (Module.mvkFilesReady), so the title comes as soon as the machine is there.
  var runtimeReady = new Promise(function (resolve) { mvk.runtimeReady = resolve; });
  Promise.all([releaseFiles, runtimeReady]).then(function (loaded) {
    loaded[0].forEach(function (f) {
      FS.writeFile('/RELEASE/' + f.name, f.data);
    });
    Module.mvkFilesReady = true;
  }, function (error) {
    notice.textContent = 'The release could not be loaded: ' + error.message;
    Module.mvkFilesReady = true;
  });

  window.Module = {
    preRun: [function () {
      // Filled once the files are in; the program's folder exists from the start.
      FS.mkdir('/RELEASE');
    }],
    onRuntimeInitialized: function () {
      mvk.running = true;
      mvk.runtimeReady();
    },
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
    mvkCardWrite: cardWrite,
    mvkProgramEnded: programEnded,
    mvkYielded: function () { mvk.yielded(); },
    mvkFilesReady: false,
  };

  // --- the screen -------------------------------------------------------------------------
  function fit() {
    var ratio = window.devicePixelRatio || 1;
    var room = Math.min(window.innerWidth / 720, (window.innerHeight - 40) / 400) * ratio;
    var scale = Math.max(1, Math.floor(room)) / ratio;
    canvas.style.width = 720 * scale + 'px';
    canvas.style.height = 400 * scale + 'px';
  }
  window.addEventListener('resize', fit);
  fit();

  // Is anything but black on the screen (the title's first frame out of the dark)?
  function shows(rgba) {
    for (var i = 0; i < rgba.length; i += 4) {
      if (rgba[i] | rgba[i + 1] | rgba[i + 2]) return true;
    }
    return false;
  }

  // A frame is asked for only when the screen changed or blinks: the program's waits call
  // mvk.yielded, which looks at the display's generation.
  var frameAsked = false;
  var drawnGeneration = -1;
  var blinkTimer = 0;
  function askFrame() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(frame);
  }
  mvk.yielded = function () {
    if (mvk.running && Module._web_display_generation() !== drawnGeneration) askFrame();
  };

  function frame(now) {
    frameAsked = false;
    if (!mvk.running) return;
    drawnGeneration = Module._web_display_generation();
    var result = Module._web_render(now);
    if (result & 1) {
      var pixels = Module._web_pixels();
      image.data.set(Module.HEAPU8.subarray(pixels, pixels + 720 * 400 * 4));
      context.putImageData(image, 0, 0);
      if (mvk.firstTitleFrameMs === null && shows(image.data)) mvk.firstTitleFrameMs = performance.now();
    }
    // Blinking characters or the cursor: the next frame when their phase turns.
    clearTimeout(blinkTimer);
    if (result & 2) blinkTimer = setTimeout(askFrame, Math.max(10, Module._web_next_blink_ms(now)));
  }

  // --- the keyboard -------------------------------------------------------------------------
  var named = {
    Enter: 0x1C0D, Escape: 0x011B, Backspace: 0x0E08, Tab: 0x0F09,
    ArrowUp: 0x4800, ArrowDown: 0x5000, ArrowLeft: 0x4B00, ArrowRight: 0x4D00,
    PageUp: 0x4900, PageDown: 0x5100, Home: 0x4700, End: 0x4F00, Insert: 0x5200, Delete: 0x5300,
    F1: 0x3B00, F2: 0x3C00, F3: 0x3D00, F4: 0x3E00, F5: 0x3F00, F6: 0x4000, F7: 0x4100,
    F8: 0x4200, F9: 0x4300, F10: 0x4400, F11: 0x8500, F12: 0x8600,
  };

  function keystroke(event) {
    if (event.altKey || event.metaKey) return null;
    if (event.key === 'Tab' && event.shiftKey) return 0x0F00;
    if (named[event.key] !== undefined) return named[event.key];
    if (event.key.length !== 1) return null;
    var code = event.key.charCodeAt(0);
    if (code >= 0x80) return null;
    if (event.ctrlKey) {
      var upper = event.key.toUpperCase().charCodeAt(0);
      if (upper < 0x40 || upper > 0x5F) return null;
      code = upper - 0x40;
    }
    // The scan code of the key that types the character, from the machine's own table.
    return Module.HEAPU8[Module._web_scan_of_ascii() + code] << 8 | code;
  }

  window.addEventListener('keydown', function (event) {
    startSound();
    // Once the program has ended the keys are the page's again (the download link).
    if (!mvk.running || mvk.exitCode !== null) return;
    if ((event.ctrlKey && (event.key === 'c' || event.key === 'C')) || event.key === 'Cancel' ||
        (event.ctrlKey && event.key === 'Pause')) {
      event.preventDefault();
      Module._web_raise_break();
      return;
    }
    var key = keystroke(event);
    if (key === null) return;
    event.preventDefault();
    Module._web_push_key(key);
  });
  window.addEventListener('pointerdown', function () {
    startSound();
    canvas.focus();
  });

  // --- the sound ----------------------------------------------------------------------------
  function cardWrite(reg, value, timeMs, tick) {
    mvk.registers[reg] = value;
    if (mvk.recordCard) {
      mvk.cardWrites.push(reg, value, tick, timeMs);
      if (mvk.cardWrites.length >= mvk.recordLimit) mvk.recordCard = false;
    }
    if (!mvk.soundNode) return;
    if (mvk.pendingWrites.length === 0) Promise.resolve().then(flushWrites);
    mvk.pendingWrites.push(reg, value, timeMs);
  }

  function flushWrites() {
    if (!mvk.soundNode || !mvk.pendingWrites.length) return;
    // A silent chip rests with the audio suspended; a write wakes both.
    if (mvk.audio.state === 'suspended') mvk.audio.resume();
    mvk.lastFlushMs = performance.now();
    mvk.soundNode.port.postMessage({writes: mvk.pendingWrites});
    mvk.pendingWrites = [];
  }

  // With every channel keyed off and no write for a while the audio is suspended, so that a
  // silent page costs nothing; the next write wakes it (flushWrites).
  function restSound() {
    if (mvk.audio.state !== 'running' || performance.now() - mvk.lastFlushMs < 2000) return;
    for (var r = 0xB0; r <= 0xB8; ++r) {
      if (mvk.registers[r] & 0x20) return;
    }
    mvk.audio.suspend();
  }

  // Browsers let a page make sound only after the user's first key or click.
  function startSound() {
    if (mvk.audio) return;
    var AudioContext = window.AudioContext || window.webkitAudioContext;
    if (!AudioContext) {
      notice.textContent = 'This browser has no sound for the page.';
      return;
    }
    mvk.audio = new AudioContext();
    var wasm = fetch(mvkPage.oplWasm).then(function (r) { return r.arrayBuffer(); });
    mvk.audio.audioWorklet.addModule(mvkPage.oplWorklet).then(function () {
      return wasm;
    }).then(function (bytes) {
      var node = new AudioWorkletNode(mvk.audio, 'mvk-opl', {outputChannelCount: [2]});
      node.port.onmessage = function (event) {
        if (!event.data.ready) return;
        // The chip as the program has set it so far, the key-on registers last.
        var state = [];
                for (var pass = 0; pass < 2; ++pass) {
          for (var r = 1; r <= 0xF5; ++r) {
            var keyOn = r >= 0xB0 && r <= 0xB8;
            if (r === 4 || keyOn !== (pass === 1)) continue;
            state.push(r, mvk.registers[r], -1e9);
          }
        }
        node.port.postMessage({writes: state});
        mvk.soundNode = node;
        setInterval(restSound, 500);
        notice.textContent = '';
      };
      node.port.postMessage({wasm: bytes}, [bytes]);
      node.connect(mvk.audio.destination);
    }).catch(function (error) {
      notice.textContent = 'No sound: ' + error.message;
    });
  }

  // --- the end: the installed folder as a zip -------------------------------------------------
  function installedFiles() {
    var folder = FS.cwd();
    if (folder === '/RELEASE' || folder === '/') return null;
    var top = folder.split('/').pop();
    var files = {};
    (function walk(path, inZip) {
      FS.readdir(path).forEach(function (name) {
        if (name === '.' || name === '..') return;
        var full = path + '/' + name;
        var stat = FS.stat(full);
        if (FS.isDir(stat.mode)) {
          files[inZip + name + '/'] = new Uint8Array(0);
          walk(full, inZip + name + '/');
        } else {
          files[inZip + name] = FS.readFile(full);
        }
      });
    })(folder, top + '/');
    return {name: top, files: files};
  }

  function loadZipLibrary() {
    if (window.fflate) return Promise.resolve(window.fflate);
    return new Promise(function (resolve, reject) {
      var script = document.createElement('script');
      script.src = mvkPage.zipLibrary;
      script.onload = function () { resolve(window.fflate); };
      script.onerror = function () { reject(new Error('the zip library did not load')); };
      document.head.appendChild(script);
    });
  }

  // The installed folder as the bytes of a zip file, or null when nothing was installed.
  mvk.zipInstalled = function () {
    var installed = installedFiles();
    if (!installed) return Promise.resolve(null);
    return loadZipLibrary().then(function (fflate) {
      return {name: installed.name, bytes: fflate.zipSync(installed.files, {level: 6, mtime: '1996-01-01'})};
    });
  };

  function programEnded(code) {
    mvk.exitCode = code;
    // Only a complete installation ends with 0 in the folder it made.
    if (code !== 0) return;
    mvk.zipInstalled().then(function (zip) {
      if (!zip) return;
      download.href = URL.createObjectURL(new Blob([zip.bytes], {type: 'application/zip'}));
      download.download = zip.name + '.zip';
      download.textContent = 'Download the installed folder ' + zip.name + ' (zip, ' +
          zip.bytes.length + ' bytes)';
      download.hidden = false;
    }, function (error) {
      notice.textContent = error.message;
    });
  }
})();
