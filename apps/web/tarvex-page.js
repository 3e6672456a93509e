// The page around the app: hands the canvas's pointer, the hidden text box's
// keys and text, and the page's visibility to the program's frame, and offers
// window.tarvex for scripts and tests:
//   await tarvex.run("press Send")  settles when the command took effect,
//                                    rejected with the desktop's failure text;
//   tarvex.screen()                  the screen as the desktop's headless mode prints it;
//   tarvex.layout()                  its controls with their rectangles, as --dump-layout writes them.
"use strict";

(function () {
  const canvas = document.getElementById("canvas");
  const keyboard = document.getElementById("keyboard");
  const notice = document.getElementById("notice");
  const input = [];
  let edition = 0;
  let nextRun = 1;
  const runs = new Map();
  let waiting = [];  // commands given before the program started
  let listenWorker = null;

  // ImGui 1.86's key order (ImGuiKey_Tab = 0 ...).
  const Keys = {Tab: 0, ArrowLeft: 1, ArrowRight: 2, ArrowUp: 3, ArrowDown: 4, PageUp: 5, PageDown: 6, Home: 7,
                End: 8, Insert: 9, Delete: 10, Backspace: 11, Enter: 13, Escape: 14};
  const Letters = {a: 16, c: 17, v: 18, x: 19, y: 20, z: 21};

  const dpr = () => window.devicePixelRatio || 1;
  function pointer(type, e, dx, dy) {
    const r = canvas.getBoundingClientRect();
    input.push([1, type, (e.clientX - r.left) * dpr(), (e.clientY - r.top) * dpr(), dx * dpr(), dy * dpr()]);
  }
  let last = null;
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    // Keeps a drag that leaves the canvas; a pointer the browser does not track cannot be kept.
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch (error) {
    }
    last = {x: e.clientX, y: e.clientY, id: e.pointerId};
    pointer(0, e, 0, 0);
    e.preventDefault();
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!last || e.pointerId !== last.id) return;
    pointer(1, e, e.clientX - last.x, e.clientY - last.y);
    last.x = e.clientX;
    last.y = e.clientY;
  });
  const up = (e) => {
    if (!last || e.pointerId !== last.id) return;
    last = null;
    pointer(2, e, 0, 0);
    // A tap that opened a text box keeps the phone's keyboard up.
    if (keyboardWanted) keyboard.focus({preventScroll: true});
  };
  canvas.addEventListener("pointerup", up);
  canvas.addEventListener("pointercancel", up);
  canvas.addEventListener("wheel", (e) => e.preventDefault(), {passive: false});

  function key(e, down) {
    let code = Keys[e.key];
    if (code === undefined && (e.ctrlKey || e.metaKey) && Letters[e.key.toLowerCase()] !== undefined)
      code = Letters[e.key.toLowerCase()];
    if (code === undefined) return false;
    input.push([2, code, down ? 1 : 0, e.shiftKey ? 1 : 0, (e.ctrlKey || e.metaKey) ? 1 : 0, e.altKey ? 1 : 0]);
    return true;
  }
  for (const target of [keyboard, window]) {
    target.addEventListener("keydown", (e) => {
      if (target === window && e.target === keyboard) return;
      if (key(e, true)) e.preventDefault();
    });
    target.addEventListener("keyup", (e) => {
      if (target === window && e.target === keyboard) return;
      if (key(e, false)) e.preventDefault();
    });
  }
  // Typed text, a phone keyboard's words and pasted text arrive here and go
  // to the app's own text box. The hidden box keeps one invisible character,
  // so a phone keyboard's backspace (which sends no key code) has something
  // to delete: its going is the backspace.
  const Sentinel = "\u200b";
  function resetKeyboard() {
    keyboard.value = Sentinel;
    keyboard.setSelectionRange(1, 1);
  }
  function takeTyped() {
    const value = keyboard.value;
    if (!value.startsWith(Sentinel)) {
      input.push([2, Keys.Backspace, 1, 0, 0, 0], [2, Keys.Backspace, 0, 0, 0, 0]);
    } else if (value.length > Sentinel.length) {
      Module.tarvexText = (Module.tarvexText || "") + value.slice(Sentinel.length);
    }
    resetKeyboard();
  }
  keyboard.addEventListener("input", (e) => {
    if (!e.isComposing) takeTyped();
  });
  keyboard.addEventListener("compositionend", takeTyped);
  resetKeyboard();
  document.addEventListener("visibilitychange", () => input.push([3, document.hidden ? 1 : 0]));
  // A turned phone or a resized window: the next frames are drawn whatever changed.
  window.addEventListener("resize", () => input.push([4]));

  let keyboardWanted = false;
  function showKeyboard(show) {
    keyboardWanted = show;
    if (show) {
      keyboard.focus({preventScroll: true});
      resetKeyboard();
    } else {
      keyboard.blur();
    }
  }

  // A closing or refusal notice over the app; a passing one goes on a tap.
  function say(text, passing = false) {
    notice.textContent = text;
    notice.hidden = false;
    notice.onclick = passing ? () => (notice.hidden = true) : null;
  }

  // A pairing link (ADDRESS/app/#pair=TOKEN) trades its one-time token for
  // this browser's own key before the program starts. The token leaves the
  // address bar at once, so a reload or a shared screenshot does not carry it.
  function pair() {
    const match = location.hash.match(/^#pair=([0-9a-f]{64})$/);
    if (!match) return;
    history.replaceState(null, "", location.pathname + location.search);
    Module.addRunDependency("pairing");
    fetch("../api/pair", {method: "POST", headers: {"X-Pairing-Token": match[1]}})
      .then((r) => r.json().then((body) => ({ok: r.ok, body})))
      .then(({ok, body}) => {
        if (ok && /^[0-9a-f]{64}$/.test(body.appKey || "")) {
          localStorage.setItem("tarvex.app-key", body.appKey);
          say("This phone is paired with the service.", true);
          setTimeout(() => (notice.hidden = true), 2500);
        } else {
          say(body.message || "The pairing link was refused.", true);
        }
      })
      .catch(() => say("The service could not be reached to pair this phone. Try the link again.", true))
      .finally(() => Module.removeRunDependency("pairing"));
  }

  window.Module = {
    preRun: [pair],
    canvas: canvas,
    tarvexInput: input,
    tarvexKeyboard: showKeyboard,
    tarvexStarted(e) {
      edition = e;
      for (const w of waiting) give(w.id, w.line);
      waiting = [];
    },
    tarvexSettle(id, ok, text) {
      const run = runs.get(id);
      if (!run) return;
      runs.delete(id);
      if (ok) run.resolve();
      else run.reject(new Error(text));
    },
    // The listening worker, one for the page, made on first use: dictation's
    // turns and the glasses' commands each take their own events from it.
    tarvexListenWorker() {
      if (!listenWorker) {
        listenWorker = new Worker("tarvex-listen-worker.js");
        listenWorker.onmessage = (event) => {
          const handler = event.data.glasses ? Module.tarvexGlassesEvent : Module.tarvexDictationEvent;
          if (handler) handler(event.data);
        };
      }
      return listenWorker;
    },
    // The microphone as 16 kHz 16-bit pieces of 512 samples from the audio
    // worklet (tarvex-microphone.js), for dictation's turns and the glasses'
    // commands; `onOpen` runs just before the first piece can come. Its audio
    // context is made at once, inside a tap where there is one, so a phone
    // lets it run. `ready` settles once the pieces flow, or fails with the
    // browser's error ("Stopped": closed meanwhile); after close() none come.
    // The browser's echo canceller takes the app's own voice out, as the
    // desktop's front end does; its gain control and always-on noise
    // suppressor stay off, as the desktop's suppressor is in a quiet room:
    // they cost dictation words (bench/web/dictation.mjs) and moved the
    // levels the commands are judged by from one run to the next.
    tarvexMicrophone(onPiece, onOpen = () => {}) {
      let context;
      try {
        context = new AudioContext({sampleRate: 16000});
      } catch (e) {
        context = new AudioContext();
      }
      const m = {context, stream: null, closed: false};
      m.close = () => {
        m.closed = true;
        if (m.stream) m.stream.getTracks().forEach((t) => t.stop());
        context.close().catch(() => {});
      };
      const open = () => {
        if (!m.closed) return;
        if (m.stream) m.stream.getTracks().forEach((t) => t.stop());
        throw {name: "Stopped"};
      };
      const audio = {channelCount: 1, echoCancellation: true, noiseSuppression: false, autoGainControl: false};
      m.ready = navigator.mediaDevices.getUserMedia({audio})
        .then((stream) => {
          m.stream = stream;
          open();
          return context.audioWorklet.addModule("tarvex-microphone.js");
        })
        .then(() => {
          open();
          const node = new AudioWorkletNode(context, "tarvex-microphone");
          node.port.onmessage = (event) => {
            if (!m.closed) onPiece(event.data);
          };
          onOpen();
          context.createMediaStreamSource(m.stream).connect(node);
          return context.resume();
        });
      return m;
    },
    // Worked by voice, as on glasses: an address with ?glasses.
    tarvexGlassesWanted: new URLSearchParams(location.search).has("glasses"),
    onTarvexNoWebGl() { say("Tarvex needs WebGL 2, which this browser does not offer."); },
    onTarvexQuit() {
      if (Module.tarvexGlasses) Module.tarvexGlasses.end();
      say("Tarvex has closed. You can close this tab.");
    },
    onAbort(what) { say("Tarvex could not start: " + what); },
    printErr(text) { console.error(text); },
  };

  function run(line) {
    return new Promise((resolve, reject) => {
      const id = nextRun++;
      runs.set(id, {resolve, reject});
      if (!edition) {
        waiting.push({id, line: String(line)});
        return;
      }
      give(id, String(line));
    });
  }

  function give(id, line) {
    Module.ccall("tarvex_run", null, ["number", "number", "string"], [edition, id, line]);
  }

  function screen() {
    return edition ? Module.UTF8ToString(Module._tarvex_screen(edition)) : "";
  }

  // The controls with their rectangles in canvas pixels (JSON), for tests that tap them.
  function layout() {
    return edition ? JSON.parse(Module.UTF8ToString(Module._tarvex_layout(edition))) : null;
  }

  window.tarvex = {run, screen, layout, started: () => edition !== 0};

  if ("serviceWorker" in navigator && window.isSecureContext) {
    navigator.serviceWorker.register("sw.js").catch((e) => console.warn("No offline start: " + e));
  }
})();
