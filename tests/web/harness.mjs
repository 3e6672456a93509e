// A real tarvex-server serving the built browser edition, and Debian's
// Chromium driven by puppeteer-core, for the browser tests.
import {before, after} from "node:test";
import {spawn, execFileSync} from "node:child_process";
import {mkdtempSync, rmSync, existsSync, mkdirSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "../..");
export const serverProgram = process.env.TARVEX_SERVER_PROGRAM || path.join(root, "build/dev/server/tarvex-server");
export const webRoot = process.env.TARVEX_WEB_APP || path.join(root, "build/web/app");
export const shots = process.env.TARVEX_WEB_SHOTS || path.join(root, "build/web/shots");
const chromium = process.env.TARVEX_CHROMIUM || "/usr/bin/chromium";

// The commands' own words when they fail, so a broken setup reads plainly.
function admin(db, ...args) {
  return execFileSync(serverProgram, ["admin", ...args, "--db", db], {encoding: "utf8"}).trim();
}

// A company with machine history and its two machines, as the demo has.
export async function startService() {
  const dir = mkdtempSync(path.join(tmpdir(), "tarvex-web-"));
  const db = path.join(dir, "tarvex.db");
  const key = admin(db, "add-company", "Demo Plant", "--create", "--history", "on").split("\n").pop();
  admin(db, "add-machine", "Demo Plant", "Press 4");
  admin(db, "add-machine", "Demo Plant", "Conveyor 2");
  const child = spawn(serverProgram, ["--listen", "127.0.0.1:0", "--plain-http", "--db", db, "--web-root", webRoot],
                      {stdio: ["ignore", "pipe", "pipe"]});
  let log = "";
  child.stderr.on("data", (d) => (log += d));
  const origin = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("tarvex-server did not listen within 20 s:\n" + log)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`tarvex-server exited with ${code}:\n${log}`)));
  });
  return {
    origin, key, db, dir,
    admin: (...args) => admin(db, ...args),
    log: () => log,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => child.once("exit", r));
      rmSync(dir, {recursive: true, force: true});
    },
  };
}

// Chromium as the probe of this machine starts it: no background traffic,
// a fresh profile; without a sandbox only as root, where it will not start otherwise.
export async function startBrowser(extraArgs = []) {
  const profile = mkdtempSync(path.join(tmpdir(), "tarvex-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--enable-unsafe-swiftshader", `--user-data-dir=${profile}`,
                ...extraArgs];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({executablePath: chromium, headless: true, args, ignoreDefaultArgs: ["--enable-automation"]});
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, {recursive: true, force: true});
    },
  };
}

// A page of the app at a phone's size, with the console kept for failures.
// `query`: the address's query, "?glasses" to work the app by voice.
export async function openApp(browser, origin, {width = 412, height = 915, key, touch = true, query = ""} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width, height, hasTouch: touch, isMobile: touch});
  const console = [];
  page.on("console", (m) => console.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => console.push(`pageerror: ${e.message}`));
  if (key) await page.evaluateOnNewDocument((k) => localStorage.setItem("tarvex.app-key", k), key);
  await page.goto(origin + "/app/" + query);
  await page.waitForFunction(() => window.tarvex && window.tarvex.started(), {timeout: 20000});
  page.consoleLines = console;
  return page;
}

export const run = (page, line) => page.evaluate((l) => window.tarvex.run(l), line);
export const screen = (page) => page.evaluate(() => window.tarvex.screen());
export const layout = (page) => page.evaluate(() => window.tarvex.layout());

export async function shot(page, name) {
  if (!existsSync(shots)) mkdirSync(shots, {recursive: true});
  const file = path.join(shots, name + ".png");
  await page.screenshot({path: file});
  return file;
}

// The centre of the first control of the kind whose text is exactly this.
export async function centreOf(page, kind, text) {
  const l = await layout(page);
  const c = l.controls.find((c) => c.kind === kind && (text === undefined || c.text === text));
  if (!c) throw new Error(`no ${kind} "${text}" on the screen:\n` + (await screen(page)));
  return {x: c.x + c.w / 2, y: c.y + c.h / 2};
}

// A service and a browser for one test file, started before its tests and
// stopped after them; browserArgs may name extra browsers' flags by name.
export function useServiceAndBrowsers(browserArgs = {main: []}) {
  const setup = {service: null, browsers: {}};
  before(async () => {
    setup.service = await startService();
    for (const [name, args] of Object.entries(browserArgs)) {
      setup.browsers[name] = await startBrowser(typeof args === "function" ? args(setup.service) : args);
    }
  });
  after(async () => {
    for (const browser of Object.values(setup.browsers)) await browser.close();
    await setup.service?.stop();
  });
  return setup;
}
