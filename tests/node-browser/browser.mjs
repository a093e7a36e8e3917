// Starts headless Chromium for the page tests and measurements, with the
// flags this project's machines need (no background traffic to a network
// that is not there), through playwright-core.
//
//   import { launchChromium, BrowserUnavailable } from './browser.mjs';
//   const browser = await launchChromium(process.env.ZELMAT_CHROMIUM);
//
// The browser is the one named by the argument, by ZELMAT_CHROMIUM, or the
// first of chromium, chromium-browser, google-chrome on PATH. When none can
// be found or started, or this node is older than the installed playwright-core
// supports, the promise is rejected with BrowserUnavailable, whose message
// says why in one line; callers exit with SKIP_STATUS then.
//
// playwright-core is pinned (package.json) to the newest release that still
// runs on Debian 12's own nodejs (18); a newer one ends the process with
// status 1 on an older node, before this file could say why.
import { accessSync, constants, readFileSync } from 'node:fs';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SKIP_STATUS = 77;

export class BrowserUnavailable extends Error {}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// The oldest node the installed playwright-core runs on, from its
// package.json ("engines": {"node": ">=18"}), or null when it names none.
function playwrightNodeFloor() {
  const here = dirname(fileURLToPath(import.meta.url));
  const manifest = JSON.parse(readFileSync(join(here, 'node_modules', 'playwright-core', 'package.json'), 'utf8'));
  const floor = /^>=\s*(\d+)(?:\.(\d+))?/.exec((manifest.engines && manifest.engines.node) || '');
  return floor ? { version: manifest.version, major: Number(floor[1]), minor: Number(floor[2] || 0) } : null;
}

function checkNodeVersion() {
  let floor;
  try {
    floor = playwrightNodeFloor();
  } catch {
    return;  // not installed: the import below says so
  }
  const [major, minor] = process.versions.node.split('.').map(Number);
  if (floor && (major < floor.major || (major === floor.major && minor < floor.minor))) {
    throw new BrowserUnavailable('node ' + process.versions.node + ' is older than playwright-core ' + floor.version +
                                 ' supports (node >=' + floor.major + '.' + floor.minor + ')');
  }
}

export async function launchChromium(executable) {
  checkNodeVersion();
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch (error) {
    throw new BrowserUnavailable('playwright-core is not installed in tests/node-browser (scripts/install-deps.sh installs it): ' + error.message);
  }
  const path = executable || process.env.ZELMAT_CHROMIUM || findOnPath(['chromium', 'chromium-browser', 'google-chrome']);
  if (!path) throw new BrowserUnavailable('no chromium on PATH and ZELMAT_CHROMIUM is not set');
  // playwright-core gives each launch a new empty profile and passes
  // --no-sandbox itself.
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  try {
    return await playwright.chromium.launch({ executablePath: path, args, timeout: 60000 });
  } catch (error) {
    throw new BrowserUnavailable('chromium (' + path + ') did not start: ' + error.message.split('\n')[0]);
  }
}

// Runs `main`, printing its result as JSON on standard output; a browser that
// cannot start ends the process with SKIP_STATUS and the reason on standard error.
export async function runMain(main) {
  try {
    const result = await main();
    process.stdout.write(JSON.stringify(result) + '\n');
  } catch (error) {
    if (error instanceof BrowserUnavailable) {
      process.stderr.write('skipped: ' + error.message + '\n');
      process.exit(SKIP_STATUS);
    }
    process.stderr.write((error && error.stack) || String(error));
    process.stderr.write('\n');
    process.exit(1);
  }
}

export function parseArguments(argv, known) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '');
    if (!known.includes(name) || i + 1 >= argv.length) throw new Error('bad argument ' + argv[i] + '; known: ' + known.join(', '));
    options[name] = argv[++i];
  }
  return options;
}
