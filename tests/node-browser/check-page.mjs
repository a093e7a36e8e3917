// Opens a page written by `zelmat-report --html` in headless Chromium, works
// it as a person would and prints what the page showed, as one JSON object,
// for tests/ReportHtmlTest.cpp to judge:
//
//   node check-page.mjs --page run.html --screenshot run.png [--zoom NODE] [--search TEXT] [--links 1] [--chromium PATH]
//
// Observed, in this order: the table's rows, the notes of what the table and
// the flame graph left out, and the flame graph's boxes after loading; the tooltip over the widest box below the root; the table after
// clicks on the "calls" heading (twice) and the "function" heading; the boxes
// after a click on box NODE, after a click on the root, after zooming again
// and pressing "Reset zoom"; the boxes marked by a search for TEXT; the
// timeline's lanes and frames, and its range after a click on its last
// frame; the comparison table's rows, and the boxes once coloured by
// function. With --links, before the click on the timeline's last frame:
// the timeline's status, each link arrow's two ends and the boxes of the
// two frames it names, each trace line mark's lines and its tooltip, and
// the tooltip of every frame drawn. Every console
// error and uncaught exception is listed in `errors`. Exit status 77: no
// browser could start (the reason on standard error).
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';
import { launchChromium, parseArguments, runMain } from './browser.mjs';

const options = parseArguments(process.argv.slice(2), ['page', 'screenshot', 'zoom', 'search', 'links', 'chromium']);

runMain(async () => {
  const browser = await launchChromium(options.chromium);
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const errors = [];
    page.on('console', (message) => { if (message.type() === 'error') errors.push('console: ' + message.text()); });
    page.on('pageerror', (error) => errors.push('exception: ' + error.message));
    page.on('requestfailed', (request) => errors.push('request failed: ' + request.url()));
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));

    const url = pathToFileURL(resolve(options.page)).href;
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });

    const boxes = () => page.$$eval('#flame .box', (all) => all.map((b) => ({
      node: Number(b.dataset.node),
      classes: b.className,
      left: b.getBoundingClientRect().left,
      top: b.getBoundingClientRect().top,
      width: b.getBoundingClientRect().width,
      background: getComputedStyle(b).backgroundColor,
    })));
    const column = (table, index) => page.$$eval('#' + table + ' tbody tr', (rows, i) => rows.map((r) => r.cells[i].textContent), index);
    const sortState = (table) => page.$$eval('#' + table + ' thead th', (ths) => Object.fromEntries(ths.map((th) => [th.dataset.key, th.getAttribute('aria-sort')])));

    const result = { url, errors, requests: [], timeline: null, comparison: null };
    result.title = await page.title();
    result.rows = await page.$$eval('#codepoints tbody tr', (rows) => rows.length);
    // The note of the code points left out of the table, when there is one.
    result.tableNote = await page.$eval('#table-section', (section) => {
      const note = section.querySelector('#table-omitted');
      return note && note.checkVisibility() ? note.textContent : null;
    });
    result.flameNote = await page.textContent('#flame-status');
    result.flameWidth = await page.$eval('#flame', (f) => f.clientWidth);
    result.boxes = await boxes();

    // Hover over the widest box under the root, as a person looking for the
    // most expensive stack would.
    const widest = result.boxes.filter((b) => b.node >= 0).sort((a, b) => b.width - a.width)[0];
    if (widest) {
      await page.hover('#flame .box[data-node="' + widest.node + '"]');
      result.tooltip = { node: widest.node, visible: await page.isVisible('#tooltip'), text: await page.textContent('#tooltip') };
    }
    await page.screenshot({ path: options.screenshot, fullPage: true });
    await page.mouse.move(0, 0);

    const headings = await page.$$eval('#codepoints thead th', (ths) => ths.map((th) => th.dataset.key));
    const callsIndex = headings.indexOf('calls');
    result.initialSort = await sortState('codepoints');
    await page.click('#codepoints thead th[data-key="calls"]');
    result.callsFirstClick = { values: await column('codepoints', callsIndex), sort: await sortState('codepoints') };
    await page.click('#codepoints thead th[data-key="calls"]');
    result.callsSecondClick = { values: await column('codepoints', callsIndex), sort: await sortState('codepoints') };
    await page.click('#codepoints thead th[data-key="function"]');
    result.functionClick = { values: await column('codepoints', headings.indexOf('function')), sort: await sortState('codepoints') };

    if (options.zoom !== undefined) {
      const target = '#flame .box[data-node="' + options.zoom + '"]';
      await page.click(target);
      result.zoomed = await boxes();
      await page.click('#flame .box.root');
      result.afterRootClick = await boxes();
      await page.click(target);
      await page.click('#flame-reset');
      result.afterReset = await boxes();
    }

    if (options.search !== undefined) {
      await page.fill('#flame-search', options.search);
      result.search = {
        matches: await page.$$eval('#flame .box.match', (all) => all.map((b) => Number(b.dataset.node))),
        text: await page.textContent('#flame-search-result'),
      };
    }

    if (!await page.$eval('#timeline-section', (section) => section.hidden)) {
      result.timeline = {
        lanes: await page.$$eval('#timeline .lane-name', (all) => all.map((n) => n.textContent)),
        spans: await page.$$eval('#timeline .span', (all) => all.length),
        range: await page.textContent('#timeline-range'),
      };
      if (options.links !== undefined) result.timeline.detail = await timelineDetail(page);
      const frames = await page.$$('#timeline .span:not(.cluster)');
      await frames[frames.length - 1].click();
      result.timeline.rangeAfterClick = await page.textContent('#timeline-range');
    }
    if (!await page.$eval('#comparison-section', (section) => section.hidden)) {
      result.comparison = {
        rows: await page.$$eval('#comparison tbody tr', (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent))),
        headings: await page.$$eval('#comparison thead th', (ths) => ths.map((th) => th.dataset.key)),
      };
      await page.selectOption('#flame-colour', 'name');
      result.comparison.boxesByName = await boxes();
    }
    // Anything but the page itself would be a load from outside.
    result.requests = requests.filter((r) => r !== url);
    return result;
  } finally {
    await browser.close();
  }
});

// What the timeline draws of links and trace lines, and what hovering shows.
async function timelineDetail(page) {
  const rect = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
  const detail = {
    status: await page.textContent('#timeline-status'),
    links: await page.$$eval('#timeline svg.links line.link', (lines) => lines.map((line) => {
      const svg = line.ownerSVGElement.getBoundingClientRect();
      const box = (key) => {
        const [t, k] = key.split(':');
        const span = document.querySelector('#timeline .span[data-thread="' + t + '"][data-span="' + k + '"]');
        const r = span.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      return {
        from: line.dataset.from,
        to: line.dataset.to,
        start: [svg.left + line.x1.baseVal.value, svg.top + line.y1.baseVal.value],
        end: [svg.left + line.x2.baseVal.value, svg.top + line.y2.baseVal.value],
        fromBox: box(line.dataset.from),
        toBox: box(line.dataset.to),
      };
    })),
    marks: [],
    spans: [],
  };
  const tip = async () => (await page.isVisible('#tooltip') ? await page.textContent('#tooltip') : null);
  for (const mark of await page.$$('#timeline .mark')) {
    const seen = await mark.evaluate((m) => ({
      thread: Number(m.dataset.thread), first: Number(m.dataset.first), last: Number(m.dataset.last),
      lane: m.closest('.lane').dataset.thread,
    }));
    seen.box = rect(await mark.evaluate((m) => m.getBoundingClientRect().toJSON()));
    await mark.hover({ force: true });
    seen.tooltip = await tip();
    detail.marks.push(seen);
  }
  for (const span of await page.$$('#timeline .span:not(.cluster)')) {
    const { key, width } = await span.evaluate((s) => ({ key: s.dataset.thread + ':' + s.dataset.span, width: s.getBoundingClientRect().width }));
    await span.hover({ force: true });
    detail.spans.push({ key, width, tooltip: await tip() });
  }
  await page.mouse.move(0, 0);
  return detail;
}
