// Keeps the app shell and the voice so Tarvex starts without a network, and
// the recognizer's model once the first Talk fetched it; the service's
// answers are never cached. The build writes the shell's version below.
const Shell = "tarvex-shell-@SHELL_VERSION@";
const Files = ["./", "index.html", "tarvex-page.css", "tarvex-page.js", "manifest.webmanifest", "icon.svg",
               "icon-192.png", "icon-512.png", "tarvex.js", "tarvex.wasm", "tarvex.data",
               // The speech worker and its voice.
               "tarvex-speech-worker.js", "tarvex-speech.js", "tarvex-speech.wasm", "tarvex-speech.data",
               // The microphone's worklet and the listening worker's loader, small.
               "tarvex-microphone.js", "tarvex-listen-worker.js"];
// The recognizer and its model (about 7 MB): fetched on the first Talk, not
// with the app, and kept from then on with the shell they came with.
const OnFirstUse = /\/tarvex-listen\.(js|wasm|data)$/;

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(Shell).then((cache) => cache.addAll(Files)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith("tarvex-shell-") && n !== Shell)
                                       .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// The shell from the cache first (it changes only with a new build, which
// brings a new worker); everything else, the service's API above all, from the network.
self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin) return;
  const scope = new URL(self.registration.scope);
  if (!url.pathname.startsWith(scope.pathname)) return;
  event.respondWith(caches.open(Shell).then((cache) =>
    cache.match(event.request, {ignoreSearch: true}).then((hit) => {
      if (hit) return hit;
      return fetch(event.request).then((response) => {
        if (response.ok && OnFirstUse.test(url.pathname)) cache.put(event.request, response.clone());
        return response;
      });
    })));
});
