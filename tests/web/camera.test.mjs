// A photo through the phone's camera: Chromium hands the page the frames of
// an MJPEG file as the back camera; the app captures one, sends it with the
// question, and the service keeps it with the machine's history. A camera
// the browser refuses is said on screen in words.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {readFileSync, writeFileSync} from "node:fs";
import path from "node:path";
import {startService, startBrowser, openApp, run, screen, layout, shot} from "./harness.mjs";

let service;
let camera;
let refusing;

// A grey 1280x720 frame with a red block, as MJPEG: JPEG frames one after another.
function cameraFile(dir) {
  const frame = path.join(dir, "frame.jpg");
  execFileSync("convert", ["-size", "1280x720", "xc:rgb(128,128,128)", "-fill", "red", "-draw", "rectangle 500,250 780,470", "-type", "TrueColor",
                           "-quality", "90", frame]);
  const bytes = readFileSync(frame);
  const file = path.join(dir, "camera.mjpeg");
  writeFileSync(file, Buffer.concat(Array(8).fill(bytes)));
  return file;
}

before(async () => {
  service = await startService();
  const file = cameraFile(service.dir);
  camera = await startBrowser(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                               `--use-file-for-fake-video-capture=${file}`]);
  refusing = await startBrowser(["--use-fake-device-for-media-stream", "--deny-permission-prompts"]);
});

after(async () => {
  await camera?.close();
  await refusing?.close();
  await service?.stop();
});

test("a photo from the back camera goes with the question and is kept with the machine", async () => {
  const page = await openApp(camera.browser, service.origin, {key: service.key});
  await run(page, "accept");
  await run(page, "press Press 4");
  await run(page, "press Take image");
  await run(page, "wait-for Zoom in");
  await page.waitForFunction(() => /<image 1280x720>/.test(window.tarvex.screen()), {timeout: 10000});
  // The preview is the camera's frame: its red block is in the middle of the screen.
  const file = await shot(page, "camera-412x915");
  const screenLayout = await layout(page);
  const preview = screenLayout.controls.find((c) => c.kind === "texture" && c.h < screenLayout.height);
  const [x, y] = [Math.round(preview.x + preview.w / 2), Math.round(preview.y + preview.h / 2)];
  const format = ["r", "g", "b"].map((c) => `%[fx:int(255*p{${x},${y}}.${c})]`).join(",");
  const centre = execFileSync("convert", [file, "-format", format, "info:"], {encoding: "utf8"}).split(",").map(Number);
  assert.ok(centre[0] > 150 && centre[1] < 80 && centre[2] < 80, `the preview's centre is ${centre}`);
  await run(page, "press Capture");
  await run(page, "wait-for Image ready - tap Talk or Send");
  await run(page, "type What is the red part?");
  await run(page, "press Send");
  await run(page, "wait-for Answer received - saved to Press 4");
  await shot(page, "photo-answer-412x915");
  const history = service.admin("show-history", "Demo Plant", "Press 4");
  assert.match(history, /image=yes\tquestion=What is the red part\?/);
  await page.close();
});

test("a camera the browser refuses is said on screen", async () => {
  const page = await openApp(refusing.browser, service.origin, {key: service.key});
  await run(page, "accept");
  await run(page, "press Skip");
  await run(page, "press Take image");
  // The refusal comes from the browser's prompt; the next try tells the technician.
  await page.waitForFunction(() => (window.Module.tarvexRefused || {}).camera === true, {timeout: 10000});
  await run(page, "wait-for Cancel");
  await run(page, "press Cancel");
  await run(page, "press Take image");
  await run(page, "wait-for Allow the camera, then tap Take image again");
  await shot(page, "camera-refused-412x915");
  assert.doesNotMatch(await screen(page), /Zoom in/);
  await page.close();
});
