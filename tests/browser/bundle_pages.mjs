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
// standard-error element must end with), page.html (passed as --page),
// files/ (each file passed as --asset, in name order) and bundle.json, an
// object with "source" (the file to bundle instead of main.orvel),
// "assets" (file name to content: each file is made in a directory of its
// own and passed as --asset, in the object's order), for names that a source
// tree cannot hold, "remove" (files of the bundle to delete, so that the
// server answers 404 for them), "answers" (the texts typed into the page's
// prompt dialogs, in order) and "prompts" (the messages those dialogs must
// show). The time each page takes is printed, for comparison only.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { extname, join } from "node:path";
import { createRequire } from "node:module";

const [orvel, casesDir, workDir, nodeModules, chromiumPath] = process.argv.slice(2);
if (!chromiumPath) {
  console.error("usage: node bundle_pages.mjs ORVEL CASES_DIR WORK_DIR NODE_MODULES CHROMIUM");
  process.exit(2);
}
const pyodideDir = join(nodeModules, "pyodide");
const require = createRequire(join(nodeModules, "..", "index.js"));
const { chromium } = require("playwright-core");

const SITE = "http://orvel.test/";
const TIMEOUT_MS = 120_000;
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

// Answers a request for `relative` from `root`, or 404 when there is no such file.
function serve(route, root, relative) {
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
  const match = loader.match(/import \{ loadPyodide \} from "(.*)pyodide\.mjs";/);
  if (!match) throw new Error("the loader does not import pyodide.mjs");
  return match[1];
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
  const wantStderr = existsSync(stderrFile) ? lastLine(readFileSync(stderrFile, "utf8")) : null;

  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  const answers = [...(spec.answers ?? [])];
  const prompts = [];
  page.on("dialog", async (dialog) => {
    prompts.push(dialog.message());
    await dialog.accept(answers.shift() ?? "");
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
  if (wantStderr !== null && lastLine(state.stderr) !== wantStderr) {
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
try {
  for (const name of readdirSync(casesDir).sort()) {
    let problems, seconds = 0;
    try {
      ({ problems, seconds } = await runCase(browser, name));
    } catch (error) {
      problems = [String(error)];
    }
    if (problems.length) {
      failed += 1;
      console.log(`FAIL ${name}\n  ${problems.join("\n  ")}`);
    } else {
      console.log(`ok   ${name} (${seconds.toFixed(1)} s)`);
    }
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
