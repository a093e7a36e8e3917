// Starts headless Chromium for the page tests and measurements, with the
// flags this project's machines need (no background traffic to a network
// that is not there), through playwright-core.
//
//   import { launchChromium, BrowserUnavailable } from './browser.mjs';
//   const browser = await launchChromium(process.env.ZELMAT_CHROMIUM);
//
// The browser is the one named by the argument, by ZELMAT_CHROMIUM, or the
// first of chromium, chromium-browser, google-chrome on PATH. When none can
// be found or started the promise is rejected with BrowserUnavailable, whose
// message says why; callers exit with SKIP_STATUS then.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';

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

export async function launchChromium(executable) {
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
