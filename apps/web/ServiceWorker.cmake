# Writes sw.js with the shell's version: a hash of every file it caches.
set(shell index.html tarvex-page.css tarvex-page.js tarvex-speech-worker.js manifest.webmanifest icon.svg icon-192.png
          icon-512.png tarvex.js tarvex.wasm tarvex.data tarvex-speech.js tarvex-speech.wasm tarvex-speech.data
          tarvex-listen-worker.js tarvex-microphone.js tarvex-listen.js tarvex-listen.wasm tarvex-listen.data)
set(hashes "")
foreach(f ${shell})
  file(SHA256 ${APP_DIR}/${f} h)
  string(APPEND hashes "${h}")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING "${version}" 0 16 version)
file(READ ${TEMPLATE} text)
string(REPLACE "@SHELL_VERSION@" "${version}" text "${text}")
file(WRITE ${APP_DIR}/sw.js "${text}")
