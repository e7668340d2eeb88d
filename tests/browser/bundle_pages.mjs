// Bundles each program under cases/ with `orvel bundle`, opens the page in
// headless Chromium and compares what the program printed into the page with
// the case's expected output.
//
// Usage: node bundle_pages.mjs ORVEL CASES_DIR WORK_DIR NODE_MODULES CHROMIUM
// (NODE_MODULES holds the packages pyodide and playwright-core)
//
// The page loads Pyodide from its CDN; here those requests are answered from
// a local copy of the same distribution (the npm package), and the bundle
// itself is served from a made-up origin, so the test needs no network and no
// web server.
//
// A case is a directory holding main.orvel (and any modules it imports),
// expected.stdout, and optionally expected.stderr (the last line the page's
// standard-error element must end with, or, when it has several lines, the
// element's whole text), page.html (passed as --page),
// files/ (each file passed as --asset, in name order) and bundle.json, an
// object with "source" (the file to bundle instead of main.orvel),
// "assets" (file name to content: each file is made in a directory of its
// own and passed as --asset, in the object's order), for names that a source
// tree cannot hold, "remove" (files of the bundle to delete, so that the
// server answers 404 for them), "answers" (the texts typed into the page's
// prompt dialogs, in order; null cancels the dialog) and "prompts" (the messages those dialogs must
// show). The time each page takes is printed, for comparison only.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const [orvel, casesDir, workDir, nodeModules, chromiumPath] = process.argv.slice(2);
if (!chromiumPath) {
  console.error("usage: node bundle_pages.mjs ORVEL CASES_DIR WORK_DIR NODE_MODULES CHROMIUM");
  process.exit(2);
}
const pyodideDir = join(nodeModules, "pyodide");
const require = createRequire(join(nodeModules, "..", "index.js"));
const { chromium } = require("playwright-core");

const SITE = "http://orvel.test/";
const TIMEOUT_MS = Number(process.env.ORVEL_PAGE_TIMEOUT_MS ?? 120_000);
const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".wasm": "application/wasm",
  ".zip": "application/zip",
  ".py": "text/plain; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
};

// Answers a request for `relative` from `root` (its query ignored, as a web
// server does), or 404 when there is no such file.
function serve(route, root, url) {
  const relative = url.split("?")[0];
  const path = join(root, decodeURIComponent(relative));
  if (!relative || relative.includes("..") || !existsSync(path)) {
    return route.fulfill({ status: 404, body: "not found" });
  }
  return route.fulfill({
    status: 200,
    path,
    contentType: CONTENT_TYPES[extname(path)] ?? "application/octet-stream",
    headers: { "Access-Control-Allow-Origin": "*" },
  });
}

function bundle(caseDir, outDir, madeDir) {
  const spec = existsSync(join(caseDir, "bundle.json"))
    ? JSON.parse(readFileSync(join(caseDir, "bundle.json"), "utf8"))
    : {};
  const args = ["bundle", join(caseDir, spec.source ?? "main.orvel"), "-o", outDir];
  if (existsSync(join(caseDir, "page.html"))) args.push("--page", join(caseDir, "page.html"));
  const files = join(caseDir, "files");
  if (existsSync(files)) {
    for (const name of readdirSync(files).sort()) args.push("--asset", join(files, name));
  }
  Object.entries(spec.assets ?? {}).forEach(([name, content], i) => {
    const dir = join(madeDir, String(i));
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, name), content);
    args.push("--asset", join(dir, name));
  });
  const result = spawnSync(orvel, args, { encoding: "utf8" });
  if (result.status !== 0) {
    throw new Error(`orvel bundle failed (${result.status}): ${result.stderr}`);
  }
  for (const name of spec.remove ?? []) rmSync(join(outDir, name));
  return spec;
}

// The base URL the loader imports Pyodide from, read off the generated loader.
function pyodideBase(outDir) {
  const loader = readFileSync(join(outDir, "orvel-bundle.js"), "utf8");
  const match = loader.match(/^const PYODIDE_URL = "(.*)";$/m);
  if (!match) throw new Error("the loader does not name Pyodide's URL");
  return match[1];
}

// Answers the page's requests for Pyodide from the local copy through the
// browser's own protocol, which (unlike routing) leaves its HTTP cache on.
async function servePyodideKeepingTheCache(page, base) {
  const cdp = await page.context().newCDPSession(page);
  cdp.on("Fetch.requestPaused", async ({ requestId, request }) => {
    const relative = decodeURIComponent(request.url.slice(base.length).split("?")[0]);
    const path = join(pyodideDir, relative);
    const found = relative && !relative.includes("..") && existsSync(path);
    await cdp.send("Fetch.fulfillRequest", {
      requestId,
      responseCode: found ? 200 : 404,
      responseHeaders: [
        { name: "Content-Type", value: CONTENT_TYPES[extname(path)] ?? "application/octet-stream" },
        { name: "Access-Control-Allow-Origin", value: "*" },
      ],
      body: (found ? readFileSync(path) : Buffer.from("not found")).toString("base64"),
    });
  });
  await cdp.send("Fetch.enable", { patterns: [{ urlPattern: `${base}*` }] });
}

// A web server for `dir` that, like `python3 -m http.server`, sends no cache
// headers but a modification time (here 30 minutes ago), which lets the
// browser keep the files a while.
async function startServer(dir) {
  const modified = new Date(Date.now() - 30 * 60 * 1000).toUTCString();
  const server = createServer((request, response) => {
    const relative = decodeURIComponent(new URL(request.url, "http://x").pathname.slice(1));
    const path = join(dir, relative || "index.html");
    if (relative.includes("..") || !existsSync(path)) {
      response.writeHead(404);
      response.end("not found");
      return;
    }
    response.writeHead(200, {
      "Content-Type": CONTENT_TYPES[extname(path)] ?? "application/octet-stream",
      "Last-Modified": modified,
    });
    response.end(readFileSync(path));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

async function waitForOutput(page, want) {
  const deadline = Date.now() + TIMEOUT_MS;
  let state = await page.evaluate(texts);
  while (state.stdout !== want && Date.now() < deadline) {
    await page.waitForTimeout(200);
    state = await page.evaluate(texts);
  }
  return state;
}

// A page reloaded after the program was bundled again runs the new program,
// even though the browser still holds the earlier files.
// Bundles `text` as the program `name` into WORK_DIR/name; gives that directory.
function bundleText(name, text) {
  const outDir = join(workDir, name);
  mkdirSync(outDir, { recursive: true });
  writeFileSync(join(workDir, `${name}.orvel`), text);
  const result = spawnSync(orvel, ["bundle", join(workDir, `${name}.orvel`), "-o", outDir], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`orvel bundle failed: ${result.stderr}`);
  return outDir;
}

async function reloadRunsTheNewBundle(browser) {
  rmSync(join(workDir, "reload"), { recursive: true, force: true });
  const write = (text) => bundleText("reload", text);
  const outDir = write('print "first"\n');
  const server = await startServer(outDir);
  const page = await browser.newPage();
  const problems = [];
  try {
    await servePyodideKeepingTheCache(page, pyodideBase(outDir));
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    let state = await waitForOutput(page, "first\n");
    if (state.stdout !== "first\n") problems.push(`first load printed ${JSON.stringify(state.stdout)}`);
    write('print "second"\nprint "and more"\n');
    await page.reload();
    state = await waitForOutput(page, "second\nand more\n");
    if (state.stdout !== "second\nand more\n") {
      problems.push(`after the reload the page printed ${JSON.stringify(state.stdout)}`);
    }
  } finally {
    await page.close();
    server.close();
  }
  return problems;
}

// Opened from a file, where its module script cannot load, the page says
// how to serve it instead of staying blank.
async function aFilePageSaysHowToServeIt(browser) {
  const page = await browser.newPage();
  try {
    const outDir = bundleText("file_page", 'print "hello"\n');
    await page.goto(pathToFileURL(join(outDir, "index.html")).href);
    const { status } = await page.evaluate(texts);
    const want = "This page must be served over http: run `python3 -m http.server` in its " +
      "directory and open http://localhost:8000/ in the browser.";
    return status === want ? [] : [`status ${JSON.stringify(status)}, expected ${JSON.stringify(want)}`];
  } finally {
    await page.close();
  }
}

// Without the network, where Pyodide cannot be loaded, the page says so
// instead of staying blank.
async function aPageWithoutTheNetworkSaysSo(browser) {
  const outDir = bundleText("offline", 'print "hello"\n');
  const base = pyodideBase(outDir);
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  try {
    await page.route(`${base}**`, (route) => route.abort("internetdisconnected"));
    await page.route(`${SITE}**`, (route) => serve(route, outDir, route.request().url().slice(SITE.length)));
    await page.goto(`${SITE}index.html`);
    const deadline = Date.now() + TIMEOUT_MS;
    let state = await page.evaluate(texts);
    while (state.stderr === "" && Date.now() < deadline) {
      await page.waitForTimeout(200);
      state = await page.evaluate(texts);
    }
    const want = `cannot load Python (Failed to fetch dynamically imported module: ${base}pyodide.mjs)\n`;
    const problems = pageErrors.map((error) => `page error: ${error}`);
    if (state.stderr !== want) problems.push(`stderr ${JSON.stringify(state.stderr)}, expected ${JSON.stringify(want)}`);
    if (state.status !== "") problems.push(`status still ${JSON.stringify(state.status)}`);
    return problems;
  } finally {
    await page.close();
  }
}

// A program that never awaits holds the page until it ends: it starts only
// once the page has drawn a frame whose status says that it runs, and the
// status is cleared when it ends.
async function aRunningProgramSaysSo(browser) {
  const outDir = bundleText("running_status", [
    "extern import js",
    "extern type Element",
    "extern byId: string -> Element = js.document.getElementById",
    "extern textOf: Element -> string = .textContent",
    'print (textOf (byId "orvel-status"))',
    "",
  ].join("\n"));
  const base = pyodideBase(outDir);
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  // What the status said at each frame the browser drew.
  await page.addInitScript(() => {
    window.drawnStatus = [];
    const frame = () => {
      const status = document.getElementById("orvel-status");
      if (status) window.drawnStatus.push(status.textContent);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  try {
    await page.route(`${base}**`, (route) => serve(route, pyodideDir, route.request().url().slice(base.length)));
    await page.route(`${SITE}**`, (route) => serve(route, outDir, route.request().url().slice(SITE.length)));
    await page.goto(`${SITE}index.html`);
    const want = "running\u2026\n";
    let state = await waitForOutput(page, want);
    const deadline = Date.now() + TIMEOUT_MS;
    while (state.status !== "" && Date.now() < deadline) {
      await page.waitForTimeout(100);
      state = await page.evaluate(texts);
    }
    const drawn = await page.evaluate(() => window.drawnStatus);
    const problems = pageErrors.map((error) => `page error: ${error}`);
    if (state.stdout !== want) problems.push(`the program saw the status ${JSON.stringify(state.stdout)}`);
    if (!drawn.includes("running\u2026")) problems.push("no frame was drawn with the running status");
    if (state.status !== "") problems.push(`status still ${JSON.stringify(state.status)}`);
    if (state.stderr !== "") problems.push(`unexpected stderr ${JSON.stringify(state.stderr)}`);
    return problems;
  } finally {
    await page.close();
  }
}

const texts = () => ({
  status: document.getElementById("orvel-status").textContent,
  stdout: document.getElementById("orvel-stdout").textContent,
  stderr: document.getElementById("orvel-stderr").textContent,
});

const lastLine = (text) => text.trimEnd().split("\n").pop();

async function runCase(browser, name) {
  const caseDir = join(casesDir, name);
  const outDir = join(workDir, name);
  const madeDir = join(workDir, `${name}.assets`);
  rmSync(outDir, { recursive: true, force: true });
  rmSync(madeDir, { recursive: true, force: true });
  const spec = bundle(caseDir, outDir, madeDir);
  const wantStdout = readFileSync(join(caseDir, "expected.stdout"), "utf8");
  const stderrFile = join(caseDir, "expected.stderr");
  const stderrText = existsSync(stderrFile) ? readFileSync(stderrFile, "utf8") : null;
  const wantStderr = stderrText === null ? null : lastLine(stderrText);
  // A file of several lines is the whole text the element must hold.
  const wholeStderr = stderrText !== null && stderrText.trimEnd().includes("\n") ? stderrText : null;

  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  const answers = [...(spec.answers ?? [])];
  const prompts = [];
  page.on("dialog", async (dialog) => {
    prompts.push(dialog.message());
    const answer = answers.shift();
    if (answer === null) await dialog.dismiss();
    else await dialog.accept(answer ?? "");
  });
  const base = pyodideBase(outDir);
  await page.route(`${base}**`, (route) => serve(route, pyodideDir, route.request().url().slice(base.length)));
  await page.route(`${SITE}**`, (route) => serve(route, outDir, route.request().url().slice(SITE.length)));
  const started = Date.now();
  await page.goto(`${SITE}index.html`);

  // Done when the program's output is complete: the expected error line has
  // arrived, or the standard output is whole; then a moment more must add nothing.
  const finished = (state) =>
    state.status === "" &&
    (wantStderr === null ? state.stdout === wantStdout : state.stderr.trim() !== "");
  const deadline = Date.now() + TIMEOUT_MS;
  let state = await page.evaluate(texts);
  while (!finished(state) && pageErrors.length === 0 && Date.now() < deadline) {
    await page.waitForTimeout(200);
    state = await page.evaluate(texts);
  }
  const seconds = (Date.now() - started) / 1000;
  await page.waitForTimeout(500);
  state = await page.evaluate(texts);
  await page.close();

  const problems = [];
  if (pageErrors.length) problems.push(`page errors: ${pageErrors.join("; ")}`);
  if (state.status !== "") problems.push(`status still ${JSON.stringify(state.status)}`);
  if (state.stdout !== wantStdout) {
    problems.push(`stdout ${JSON.stringify(state.stdout)}, expected ${JSON.stringify(wantStdout)}`);
  }
  if (wantStderr === null && state.stderr !== "") {
    problems.push(`unexpected stderr ${JSON.stringify(state.stderr)}`);
  }
  if (wholeStderr !== null && state.stderr !== wholeStderr) {
    problems.push(`stderr ${JSON.stringify(state.stderr)}, expected ${JSON.stringify(wholeStderr)}`);
  } else if (wantStderr !== null && lastLine(state.stderr) !== wantStderr) {
    problems.push(`stderr ends ${JSON.stringify(lastLine(state.stderr))}, expected ${JSON.stringify(wantStderr)}`);
  }
  const wantPrompts = spec.prompts ?? [];
  if (JSON.stringify(prompts) !== JSON.stringify(wantPrompts)) {
    problems.push(`prompts ${JSON.stringify(prompts)}, expected ${JSON.stringify(wantPrompts)}`);
  }
  return { problems, seconds };
}

const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ["--no-sandbox", "--disable-gpu"],
});
let failed = 0;
// Runs one case or check (which gives its problems and the seconds it took)
// and prints its line.
async function report(name, run) {
  let problems, seconds = null;
  try {
    ({ problems, seconds = null } = await run());
  } catch (error) {
    problems = [String(error)];
  }
  if (problems.length) {
    failed += 1;
    console.log(`FAIL ${name}\n  ${problems.join("\n  ")}`);
  } else {
    console.log(`ok   ${name}${seconds === null ? "" : ` (${seconds.toFixed(1)} s)`}`);
  }
}
try {
  for (const name of readdirSync(casesDir).sort()) await report(name, () => runCase(browser, name));
  await report("reload runs the new bundle", async () => ({ problems: await reloadRunsTheNewBundle(browser) }));
  await report("a file page says how to serve it", async () => ({
    problems: await aFilePageSaysHowToServeIt(browser),
  }));
  await report("a running program says so", async () => ({
    problems: await aRunningProgramSaysSo(browser),
  }));
  await report("a page without the network says so", async () => ({
    problems: await aPageWithoutTheNetworkSaysSo(browser),
  }));
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
