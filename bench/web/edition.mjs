// The browser edition against the desktop build, in one run on this
// machine: edition_bench (bench/web/EditionBench.cpp) natively and as
// WebAssembly in Debian's Chromium, headless. Prints both builds' figures
// and the browser's times as multiples of the native ones.
//   cmake --build --preset release --target edition_bench
//   cmake --build --preset web --target edition_bench
//   node bench/web/edition.mjs [NATIVE_PROGRAM] [WEB_FOLDER]
import {execFileSync} from "node:child_process";
import {createServer} from "node:http";
import {readFile} from "node:fs/promises";
import path from "node:path";
import {startBrowser} from "../../tests/web/harness.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const native = process.argv[2] || path.join(root, "build/release/bench/web/edition_bench");
const web = process.argv[3] || path.join(root, "build/web/bench/web");

// "NAME (DETAILS): 1.234 ms" lines by name.
function figures(text) {
  const out = new Map();
  for (const m of text.matchAll(/^(.*?)(?: \(.*\))?: ([0-9.]+) ms$/gm)) out.set(m[1], Number(m[2]));
  return out;
}

const nativeText = execFileSync(native, {encoding: "utf8"});

const types = {".js": "text/javascript", ".wasm": "application/wasm", ".data": "application/octet-stream"};
const page = `<!doctype html><script>var Module = {print: (t) => console.log(t)};</script>
<script src="edition_bench.js"></script>`;
const server = createServer(async (request, response) => {
  const name = path.basename(new URL(request.url, "http://x").pathname);
  if (name === "" || name === "index.html") return response.end(page);
  try {
    const body = await readFile(path.join(web, name));
    response.writeHead(200, {"Content-Type": types[path.extname(name)] || "application/octet-stream"});
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const chromium = await startBrowser();
let webText = "";
try {
  const tab = await chromium.browser.newPage();
  const lines = [];
  tab.on("console", (m) => lines.push(m.text()));
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  const until = Date.now() + 120000;
  while (lines.filter((l) => / ms$/.test(l)).length < 2 && Date.now() < until) await new Promise((r) => setTimeout(r, 200));
  webText = lines.join("\n");
} finally {
  await chromium.close();
  server.close();
}

const a = figures(nativeText);
const b = figures(webText);
console.log("native:\n" + nativeText.trim() + "\nbrowser:\n" + webText.trim());
for (const [name, ms] of a) {
  if (b.has(name)) console.log(`${name}: browser ${(b.get(name) / ms).toFixed(2)}x native`);
}
