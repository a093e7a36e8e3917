// Script of the zelmat-report page: draws the flame graph, the code point
// table, the timeline per thread and, for a comparison, the difference
// colours and the comparison table, from the JSON object that the tool
// writes into the element #zelmat-data.
//
// Layout of that object (the writer is ZELMatHtmlReport.cpp):
//   codePoints  one object per code point: function, file, line and the
//               figures of the plain report's table (calls, timed, total,
//               mean, max, cpu, self, recursion); `verdict` when compared
//   stacks      { nodes: [[mother, codePoint, calls, total, self, linked?], ...],
//                 count, omitted, omittedTime }: one node per stack from the
//                 root, each after its mother (mother -1 for a root stack);
//                 `linked`, when not 0, is the part of `total` that frames
//                 linked to a frame of the mother stack hold (work handed
//                 over, of another thread: not in the mother's content)
//   roots       only when stacks or code points are left out: { calls,
//               codePoints, total } of the whole run (its root frames, its
//               code points), which the kept stacks and rows no longer add up to
//   timeline    null, or { threads: [{ name, frames, omitted,
//                 spans: [[start, opening, content, closing, depth, codePoint], ...],
//                 lines?: [[time, kind, text], ...] }],
//                 links?: [[fromThread, fromSpan, toThread, toSpan], ...], linksOmitted?,
//                 lineKinds?: [[channel, level], ...], traceLines?: { count, omitted } }
//               with times in microseconds from the earliest frame or trace
//               line of the page; a link joins the frame that handed work
//               over to the frame it linked, each named by its thread's and
//               its own index; trace lines by time
//   comparison  null, or { base, explain, columns: [{key, label, type, format}], rows: [...] }
//
// When everything is drawn the body gets data-ready="1" and
// window.zelmatDrawMs holds the time from navigation start to that moment.
(function () {
  'use strict';

  const ROW = 18;              // pixels per level; matches --row in the style
  const DRAW_ALL_LIMIT = 5000; // up to this many boxes everything is drawn
  const MIN_PX = 0.5;          // beyond it, boxes narrower than this are left out
  const CLUSTER_PX = 3;        // and timeline frames narrower than this are clustered
  const MARK_PX = 3;           // width of a trace line's mark; closer lines share one

  const data = JSON.parse(document.getElementById('zelmat-data').textContent);
  const codePoints = data.codePoints || [];
  const nodes = (data.stacks && data.stacks.nodes) || [];

  const el = (id) => document.getElementById(id);

  // ---- formatting ----------------------------------------------------------

  function fmtUs(us) {
    if (us === null || us === undefined) return '-';
    const a = Math.abs(us);
    if (a < 1000) return us + ' µs';
    if (a < 1e6) return (us / 1e3).toFixed(a < 1e4 ? 2 : 1) + ' ms';
    return (us / 1e6).toFixed(a < 1e7 ? 3 : 2) + ' s';
  }

  // Shown short, with the exact count beside it once it is rounded.
  function fmtUsExact(us) {
    return Math.abs(us) < 1000 ? fmtUs(us) : fmtUs(us) + ' = ' + us + ' µs';
  }

  function pct(part, whole) {
    return whole > 0 ? (100 * part / whole).toFixed(1) + '%' : '-';
  }

  function location(cp) {
    return cp.file + ':' + cp.line;
  }

  function displayName(cp) {
    return cp.function !== '' ? cp.function : location(cp);
  }

  // Warm colours by name, so that one function has one colour everywhere.
  function nameColour(name) {
    let h = 2166136261;
    for (let i = 0; i < name.length; i++) {
      h ^= name.charCodeAt(i);
      h = Math.imul(h, 16777619);
    }
    h >>>= 0;
    return 'hsl(' + (h % 50 + 5) + ',' + (h % 23 + 62) + '%,' + ((h >>> 8) % 15 + 60) + '%)';
  }

  // One colour per kind of verdict. Lost frames are not a slowdown, and a
  // code point that moved only through its callees has a pale colour of its
  // own, so that the strong colours point at the code points that changed.
  const VERDICT_COLOUR = {
    'slower': 'var(--slower)', 'missing': 'var(--lost)', 'fewer': 'var(--lost)', 'faster': 'var(--faster)',
    'slower in callees': 'var(--in-callees)', 'faster in callees': 'var(--in-callees)', 'same': 'var(--same)',
    'too few': 'var(--too-few)',
  };

  let colourMode = data.comparison ? 'change' : 'name';

  const nameColours = [];
  function boxColour(cpIndex) {
    const cp = codePoints[cpIndex];
    if (colourMode === 'change') return VERDICT_COLOUR[cp.verdict] || 'var(--absent)';
    if (nameColours[cpIndex] === undefined) nameColours[cpIndex] = nameColour(displayName(cp));
    return nameColours[cpIndex];
  }

  // ---- tooltip ---------------------------------------------------------------

  const tooltip = el('tooltip');

  const TOOLTIP_LINES = 5;  // trace lines a tooltip lists; more are counted

  // `lines`: trace lines ([time, kind, text]) to list under the figures.
  function showTooltip(event, title, rows, lines) {
    tooltip.replaceChildren();
    const name = document.createElement('div');
    name.className = 'name';
    name.textContent = title;
    tooltip.appendChild(name);
    const table = document.createElement('table');
    for (const [label, value] of rows) {
      const tr = table.insertRow();
      tr.insertCell().textContent = label;
      tr.insertCell().textContent = value;
    }
    tooltip.appendChild(table);
    if (lines && lines.length > 0) {
      const list = document.createElement('div');
      list.className = 'lines';
      for (const line of lines.slice(0, TOOLTIP_LINES)) {
        const item = document.createElement('div');
        item.className = 'line';
        item.textContent = lineName(line) + ' ' + line[2];
        list.appendChild(item);
      }
      if (lines.length > TOOLTIP_LINES) {
        const more = document.createElement('div');
        more.className = 'more';
        more.textContent = '… and ' + (lines.length - TOOLTIP_LINES) + ' more trace lines';
        list.appendChild(more);
      }
      tooltip.appendChild(list);
    }
    tooltip.hidden = false;
    moveTooltip(event);
  }

  function moveTooltip(event) {
    const pad = 14;
    const w = tooltip.offsetWidth, h = tooltip.offsetHeight;
    let x = event.clientX + pad, y = event.clientY + pad;
    if (x + w > window.innerWidth) x = Math.max(0, event.clientX - w - pad);
    if (y + h > window.innerHeight) y = Math.max(0, event.clientY - h - pad);
    tooltip.style.left = x + 'px';
    tooltip.style.top = y + 'px';
  }

  function hideTooltip() {
    tooltip.hidden = true;
  }

  function nodeTooltipRows(i) {
    const [, cpIndex, calls, total, self, linked] = nodes[i];
    const cp = codePoints[cpIndex];
    const rows = [
      ['function', cp.function === '' ? '-' : cp.function],
      ['location', location(cp)],
      ['calls', String(calls)],
      ['total', fmtUsExact(total) + ', ' + pct(total, rootTotal) + ' of all'],
      ['self', fmtUsExact(self)],
    ];
    if (linked) rows.push(['linked', fmtUsExact(linked) + ' of the total in frames that work was handed to']);
    if (handed[i] > 0) rows.push(['handed over', fmtUsExact(handed[i]) + ' in linked frames below it']);
    if (cp.verdict !== undefined) rows.push(['change', cp.verdict === null ? 'not in the base run' : cp.verdict]);
    return rows;
  }

  // ---- flame graph -------------------------------------------------------------

  // children[i + 1] lists the children of node i; children[0] the root stacks.
  const children = Array.from({ length: nodes.length + 1 }, () => []);
  const depthOf = new Int32Array(nodes.length);
  for (let i = 0; i < nodes.length; i++) {
    const mother = nodes[i][0];
    children[mother + 1].push(i);
    depthOf[i] = mother < 0 ? 1 : depthOf[mother] + 1;
  }
  // Work handed over below a stack: the time of the linked frames under it,
  // which its own content does not hold; a box is as wide as its content
  // and that, so that the boxes below it fit.
  const handed = new Float64Array(nodes.length);
  for (let i = nodes.length - 1; i >= 0; i--) {
    const mother = nodes[i][0];
    if (mother >= 0) handed[mother] += Math.max(0, nodes[i][5] || 0) + handed[i];
  }
  const width = (i) => Math.max(0, nodes[i][3] + handed[i]);
  const rootTotal = data.roots ? data.roots.total : children[0].reduce((sum, i) => sum + width(i), 0);
  const rootCalls = data.roots ? data.roots.calls : children[0].reduce((sum, i) => sum + nodes[i][2], 0);

  const flame = el('flame');
  let zoomed = -1;
  let searchText = '';

  function subtreeSize(top) {
    let count = 0;
    const todo = [top];
    while (todo.length) {
      const i = todo.pop();
      count++;
      for (const c of children[i + 1]) todo.push(c);
    }
    return count;
  }

  function makeBox(i, left, w, depth, px, extraClass) {
    const div = document.createElement('div');
    div.className = 'box' + extraClass;
    div.dataset.node = String(i);
    div.style.cssText = 'left:' + (left * 100) + '%;width:' + (w * 100) + '%;top:' + (depth * ROW) + 'px';
    if (i >= 0) {
      div.style.background = boxColour(nodes[i][1]);
      if (w * px > 24) {
        div.textContent = displayName(codePoints[nodes[i][1]]);
        div.classList.add('labelled');
      }
    } else {
      div.textContent = 'all: ' + fmtUs(rootTotal);
      div.classList.add('labelled');
    }
    return div;
  }

  function drawFlame() {
    const px = flame.clientWidth || 1000;
    const fragment = document.createDocumentFragment();
    // The zoomed box and its ancestors take the whole width.
    const line = [];
    for (let i = zoomed; i >= 0; i = nodes[i][0]) line.unshift(i);
    fragment.appendChild(makeBox(-1, 0, 1, 0, px, ' root' + (zoomed >= 0 ? ' ancestor' : '')));
    for (const i of line) {
      fragment.appendChild(makeBox(i, 0, 1, depthOf[i], px, i === zoomed ? ' zoomed' : ' ancestor'));
    }
    const viewSize = zoomed < 0 ? nodes.length : subtreeSize(zoomed) - 1;
    const drawAll = viewSize <= DRAW_ALL_LIMIT;
    let drawn = 0, skipped = 0, deepest = zoomed < 0 ? 0 : depthOf[zoomed];
    // Each entry: a box whose children are to be laid out over [left, left + w).
    const todo = [[zoomed, 0, 1]];
    while (todo.length) {
      const [i, left, w] = todo.pop();
      const kids = children[i + 1];
      if (kids.length === 0) continue;
      const sum = kids.reduce((s, c) => s + width(c), 0);
      const own = i < 0 ? rootTotal : width(i);
      // A child measured longer than its mother would overflow it: the
      // children then share the mother's width in proportion.
      const scale = Math.max(sum, own) > 0 ? w / Math.max(sum, own) : 0;
      let x = left;
      for (const c of kids) {
        const cw = width(c) * scale;
        if (!drawAll && cw * px < MIN_PX) {
          skipped += subtreeSize(c);
        } else {
          fragment.appendChild(makeBox(c, x, cw, depthOf[c], px, ''));
          drawn++;
          if (depthOf[c] > deepest) deepest = depthOf[c];
          todo.push([c, x, cw]);
        }
        x += cw;
      }
    }
    flame.replaceChildren(fragment);
    flame.style.height = ((deepest + 1) * ROW + 1) + 'px';
    const omitted = data.stacks ? data.stacks.omitted || 0 : 0;
    const notes = [];
    if (skipped > 0) notes.push(skipped + ' stacks narrower than half a pixel are not drawn: zoom in to see them.');
    if (omitted > 0) {
      notes.push(omitted + ' of the run\'s ' + data.stacks.count + ' stacks, the shortest (' +
                 fmtUs(data.stacks.omittedTime) + ' in all), are not in this page.');
    }
    el('flame-status').textContent = notes.join(' ');
    flame.dataset.drawn = String(drawn);
    markMatches();
  }

  function zoomTo(i) {
    zoomed = i;
    drawFlame();
  }

  flame.addEventListener('click', (event) => {
    const box = event.target.closest('.box');
    if (!box) return;
    const i = Number(box.dataset.node);
    if (i !== zoomed) zoomTo(i);
  });
  flame.addEventListener('mouseover', (event) => {
    const box = event.target.closest('.box');
    if (!box) return;
    const i = Number(box.dataset.node);
    if (i < 0) {
      showTooltip(event, 'all root frames', [['calls', String(rootCalls)], ['total', fmtUs(rootTotal)]]);
    } else {
      showTooltip(event, displayName(codePoints[nodes[i][1]]), nodeTooltipRows(i));
    }
  });
  flame.addEventListener('mousemove', (event) => { if (!tooltip.hidden) moveTooltip(event); });
  flame.addEventListener('mouseleave', hideTooltip);
  el('flame-reset').addEventListener('click', () => zoomTo(-1));

  // ---- search -------------------------------------------------------------------

  function matchesSearch(cp) {
    return cp.function.toLowerCase().includes(searchText) || location(cp).toLowerCase().includes(searchText);
  }

  function markMatches() {
    const result = el('flame-search-result');
    const boxes = flame.querySelectorAll('.box');
    if (searchText === '') {
      for (const b of boxes) b.classList.remove('match');
      result.textContent = '';
      return;
    }
    const cpMatches = codePoints.map(matchesSearch);
    for (const b of boxes) {
      const i = Number(b.dataset.node);
      b.classList.toggle('match', i >= 0 && cpMatches[nodes[i][1]]);
    }
    // Time under matching stacks, each microsecond once: a matching stack
    // inside another matching stack adds nothing.
    const covered = new Uint8Array(nodes.length);
    let count = 0, time = 0;
    for (let i = 0; i < nodes.length; i++) {
      const mother = nodes[i][0];
      const inside = mother >= 0 && covered[mother] === 1;
      const match = cpMatches[nodes[i][1]];
      if (match) count++;
      if (match && !inside) time += width(i);
      covered[i] = inside || match ? 1 : 0;
    }
    result.textContent = count + (count === 1 ? ' stack matches, ' : ' stacks match, ') + pct(time, rootTotal) + ' of the total time';
  }

  el('flame-search').addEventListener('input', (event) => {
    searchText = event.target.value.trim().toLowerCase();
    markMatches();
  });

  // ---- sortable tables -------------------------------------------------------------

  // columns: [{ key, label, type: 'text' | 'number', value(row), show(row), cls(row) }];
  // initial: { key, direction } of the first order, key null for the rows' own.
  function sortableTable(table, columns, rows, initial) {
    const thead = table.tHead, tbody = table.tBodies[0];
    const head = thead.insertRow();
    let sortKey = initial.key, direction = initial.direction;
    const order = rows.map((_, i) => i);

    function compare(a, b) {
      const column = columns.find((c) => c.key === sortKey);
      const va = column.value(rows[a]), vb = column.value(rows[b]);
      // Empty figures ("-") stay at the bottom either way.
      if (va === null && vb === null) return a - b;
      if (va === null) return 1;
      if (vb === null) return -1;
      let d = column.type === 'number' ? va - vb : (va < vb ? -1 : va > vb ? 1 : 0);
      if (direction === 'descending') d = -d;
      return d !== 0 ? d : a - b;
    }

    function render() {
      if (sortKey !== null) order.sort(compare);
      const fragment = document.createDocumentFragment();
      for (const r of order) {
        const tr = document.createElement('tr');
        tr.dataset.row = String(r);
        for (const column of columns) {
          const td = document.createElement('td');
          td.className = (column.type === 'text' ? 'text' : '') + (column.cls ? ' ' + column.cls(rows[r]) : '');
          const shown = column.show(rows[r]);
          td.textContent = shown;
          if (column.type === 'text') td.title = shown;
          tr.appendChild(td);
        }
        fragment.appendChild(tr);
      }
      tbody.replaceChildren(fragment);
      for (const th of head.cells) {
        th.setAttribute('aria-sort', th.dataset.key === sortKey ? direction : 'none');
      }
    }

    for (const column of columns) {
      const th = document.createElement('th');
      th.textContent = column.label;
      th.dataset.key = column.key;
      th.className = column.type === 'text' ? 'text' : '';
      th.scope = 'col';
      th.addEventListener('click', () => {
        if (sortKey === column.key) {
          direction = direction === 'ascending' ? 'descending' : 'ascending';
        } else {
          sortKey = column.key;
          direction = column.type === 'text' ? 'ascending' : 'descending';
        }
        render();
      });
      head.appendChild(th);
    }
    render();
  }

  const num = (key) => (row) => (row[key] === null || row[key] === undefined ? null : row[key]);
  const show = (key, digits) => (row) => {
    const v = row[key];
    if (v === null || v === undefined) return '-';
    return digits === undefined ? String(v) : v.toFixed(digits);
  };

  sortableTable(el('codepoints'), [
    { key: 'function', label: 'function', type: 'text', value: (r) => r.function, show: (r) => (r.function === '' ? '-' : r.function) },
    { key: 'location', label: 'location', type: 'text', value: location, show: location },
    { key: 'calls', label: 'calls', type: 'number', value: num('calls'), show: show('calls') },
    { key: 'timed', label: 'timed', type: 'number', value: num('timed'), show: show('timed') },
    { key: 'total', label: 'total_us', type: 'number', value: num('total'), show: show('total') },
    { key: 'mean', label: 'mean_us', type: 'number', value: num('mean'), show: show('mean', 1) },
    { key: 'max', label: 'max_us', type: 'number', value: num('max'), show: show('max') },
    { key: 'cpu', label: 'cpu', type: 'number', value: num('cpu'), show: (r) => (r.cpu === null ? '-' : r.cpu.toFixed(1) + '%') },
    { key: 'self', label: 'self_us', type: 'number', value: num('self'), show: show('self') },
    { key: 'recursion', label: 'recursion', type: 'number', value: num('recursion'), show: show('recursion') },
  ], codePoints, { key: 'total', direction: 'descending' });

  el('codepoints').tBodies[0].addEventListener('click', (event) => {
    const tr = event.target.closest('tr');
    if (!tr) return;
    const cp = codePoints[Number(tr.dataset.row)];
    const search = el('flame-search');
    search.value = cp.function !== '' ? cp.function : location(cp);
    search.dispatchEvent(new Event('input'));
    for (const row of tr.parentNode.rows) row.classList.toggle('selected', row === tr);
    el('flame-section').scrollIntoView({ behavior: 'smooth' });
  });

  // ---- comparison ------------------------------------------------------------------

  if (data.comparison) {
    const comparison = data.comparison;
    el('comparison-section').hidden = false;
    el('comparison-explain').textContent = comparison.explain || '';
    const columns = comparison.columns.map((c) => ({
      key: c.key,
      label: c.label,
      type: c.type,
      value: (row) => (row[c.key] === undefined ? null : row[c.key]),
      show: (row) => {
        const v = row[c.key];
        if (v === null || v === undefined) return '-';
        switch (c.format) {
          case 'one decimal': return v.toFixed(1);
          case 'percent': return (v > 0 ? '+' : '') + v.toFixed(1) + '%';
          case 'two digits': return v.toPrecision(2);
          default: return String(v);
        }
      },
      cls: c.key === 'verdict' ? (row) => 'verdict-' + String(row.verdict).replace(/\s+/g, '-') : undefined,
    }));
    // First in the comparison's own order: slower first.
    sortableTable(el('comparison'), columns, comparison.rows, { key: null, direction: 'none' });

    el('flame-colour-control').hidden = false;
    const legend = el('flame-legend');
    for (const [verdict, colour] of Object.entries(VERDICT_COLOUR).concat([['not in the base run', 'var(--absent)']])) {
      const span = document.createElement('span');
      span.textContent = verdict;
      span.style.setProperty('--swatch', colour);
      legend.appendChild(span);
    }
    legend.hidden = false;
    el('flame-colour').addEventListener('change', (event) => {
      colourMode = event.target.value;
      legend.hidden = colourMode !== 'change';
      drawFlame();
      drawTimeline();
    });
  }

  // ---- timeline --------------------------------------------------------------------

  const timeline = data.timeline;
  let view = null;  // [from, to] in microseconds from the page's origin

  function fullRange() {
    let end = 0;
    for (const thread of timeline.threads) {
      for (const s of thread.spans) end = Math.max(end, s[0] + spanLength(s));
      for (const line of thread.lines || []) end = Math.max(end, line[0]);
    }
    return [0, Math.max(end, 1)];
  }

  function lineName(line) {
    const kind = timeline.lineKinds[line[1]];
    return '[' + kind[1] + '][' + kind[0] + ']';
  }

  // The trace lines of a thread written from `from` to `to`, both included.
  function linesBetween(thread, from, to) {
    const lines = thread.lines || [];
    let lo = 0, hi = lines.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lines[mid][0] < from) lo = mid + 1; else hi = mid;
    }
    let end = lo;
    while (end < lines.length && lines[end][0] <= to) end++;
    return lines.slice(lo, end);
  }

  const HEAD_PX = 7;  // length of a link's arrowhead

  // The links of the timeline between frames drawn, as arrows over the lanes
  // from the linking frame (where the linked one began, or its end when it
  // had closed) to the start of the linked one, in pixels of the timeline
  // as it is drawn now (a resize draws it again).
  function drawLinks(box, drawnSpans) {
    const links = timeline.links || [];
    if (links.length === 0) return 0;
    // Made by the parser, which gives it SVG's namespace: the page names no
    // address, not even that one.
    const holder = document.createElement('div');
    holder.innerHTML = '<svg class="links">';
    const svg = holder.firstChild;
    const make = (name, attributes) => {
      const node = document.createElementNS(svg.namespaceURI, name);
      for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, String(v));
      return node;
    };
    // Placed first: its own box (inside the timeline's border) is what the
    // coordinates are of.
    box.appendChild(svg);
    const frame = svg.getBoundingClientRect();
    let drawn = 0;
    for (const [ft, fk, tt, tk] of links) {
      const from = drawnSpans.get(ft + ':' + fk), to = drawnSpans.get(tt + ':' + tk);
      if (!from || !to) continue;
      const a = from.getBoundingClientRect(), b = to.getBoundingClientRect();
      const x2 = b.left - frame.left, y2 = b.top + b.height / 2 - frame.top;
      const x1 = Math.min(Math.max(x2, a.left - frame.left), a.right - frame.left);
      const y1 = a.top + a.height / 2 - frame.top;
      const line = make('line', { class: 'link', x1, y1, x2, y2 });
      line.dataset.from = ft + ':' + fk;
      line.dataset.to = tt + ':' + tk;
      svg.appendChild(line);
      const length = Math.hypot(x2 - x1, y2 - y1) || 1;
      const ux = (x2 - x1) / length, uy = (y2 - y1) / length;
      const bx = x2 - ux * HEAD_PX, by = y2 - uy * HEAD_PX;
      const points = [[x2, y2], [bx - uy * HEAD_PX / 2, by + ux * HEAD_PX / 2], [bx + uy * HEAD_PX / 2, by - ux * HEAD_PX / 2]];
      svg.appendChild(make('polygon', { class: 'head', points: points.map((p) => p.join(',')).join(' ') }));
      drawn++;
    }
    return drawn;
  }

  function spanLength(s) {
    return Math.max(0, s[1]) + Math.max(0, s[2]) + Math.max(0, s[3]);
  }

  function niceStep(range, ticks) {
    const raw = range / ticks;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
    return 10 * power;
  }

  function drawTimeline() {
    if (!timeline) return;
    const box = el('timeline');
    const px = box.clientWidth || 1000;
    const [from, to] = view;
    const range = to - from;
    const fragment = document.createDocumentFragment();

    const axis = document.createElement('div');
    axis.className = 'axis';
    const step = niceStep(range, 8);
    for (let t = Math.ceil(from / step) * step; t <= to; t += step) {
      const tick = document.createElement('div');
      tick.className = 'tick';
      tick.style.left = (100 * (t - from) / range) + '%';
      tick.textContent = fmtUs(Math.round(t));
      axis.appendChild(tick);
    }
    fragment.appendChild(axis);

    let inView = 0;
    for (const thread of timeline.threads) {
      for (const s of thread.spans) if (s[0] + spanLength(s) >= from && s[0] <= to) inView++;
    }
    const drawAll = inView <= DRAW_ALL_LIMIT;
    let drawn = 0, clustered = 0, omitted = 0, marks = 0;
    const drawnSpans = new Map();
    timeline.threads.forEach((thread, t) => {
      omitted += thread.omitted || 0;
      const lane = document.createElement('div');
      lane.className = 'lane';
      lane.dataset.thread = String(t);
      const name = document.createElement('div');
      name.className = 'lane-name';
      name.textContent = thread.name + ' · ' + thread.frames + (thread.frames === 1 ? ' frame' : ' frames');
      lane.appendChild(name);
      if (thread.lines && thread.lines.length > 0) {
        // One mark per trace line; lines closer than a mark's width share one.
        const strip = document.createElement('div');
        strip.className = 'marks';
        const put = (group) => {
          const mark = document.createElement('div');
          mark.className = 'mark';
          mark.dataset.thread = String(t);
          mark.dataset.first = String(group.first);
          mark.dataset.last = String(group.last);
          mark.style.left = (100 * group.x) + '%';
          strip.appendChild(mark);
          marks++;
        };
        let group = null;
        thread.lines.forEach((line, k) => {
          if (line[0] < from || line[0] > to) return;
          const at = (line[0] - from) / range;
          if (group && (at - group.x) * px < MARK_PX) {
            group.last = k;
            return;
          }
          if (group) put(group);
          group = { first: k, last: k, x: at };
        });
        if (group) put(group);
        lane.appendChild(strip);
      }
      const spans = document.createElement('div');
      spans.style.position = 'relative';
      let deepest = 0;
      // Frames too narrow to see, per level: runs of them closer than a
      // pixel are drawn as one grey cluster, so that the lane still shows
      // where the work was without thousands of invisible elements.
      const clusters = [];
      const flush = (depth) => {
        const c = clusters[depth];
        if (!c) return;
        const div = document.createElement('div');
        div.className = 'span cluster';
        div.dataset.from = String(c.from);
        div.dataset.to = String(c.to);
        div.dataset.count = String(c.count);
        div.style.cssText = 'left:' + (100 * (c.from - from) / range) + '%;width:' +
          (100 * Math.max(c.to - c.from, range / px) / range) + '%;top:' + (depth * ROW) + 'px';
        spans.appendChild(div);
        clustered += c.count;
        clusters[depth] = null;
      };
      thread.spans.forEach((s, k) => {
        const length = spanLength(s);
        if (s[0] + length < from || s[0] > to) return;
        const left = Math.max(0, (s[0] - from) / range);
        const w = Math.min(1, (s[0] + length - from) / range) - left;
        const depth = s[4];
        deepest = Math.max(deepest, depth);
        if (!drawAll && w * px < CLUSTER_PX) {
          const c = clusters[depth];
          if (c && (s[0] - c.to) / range * px < 1) {
            c.to = Math.max(c.to, s[0] + length);
            c.count++;
          } else {
            flush(depth);
            clusters[depth] = { from: s[0], to: s[0] + length, count: 1 };
          }
          return;
        }
        const div = document.createElement('div');
        div.className = 'span';
        div.dataset.thread = String(t);
        div.dataset.span = String(k);
        div.style.cssText = 'left:' + (left * 100) + '%;width:' + (w * 100) + '%;top:' + (depth * ROW) + 'px';
        div.style.background = boxColour(s[5]);
        if (w * px > 24) {
          div.textContent = displayName(codePoints[s[5]]);
          div.classList.add('labelled');
        }
        spans.appendChild(div);
        drawnSpans.set(t + ':' + k, div);
        drawn++;
      });
      for (let depth = 0; depth < clusters.length; depth++) flush(depth);
      spans.style.height = ((deepest + 1) * ROW) + 'px';
      lane.appendChild(spans);
      fragment.appendChild(lane);
    });
    box.replaceChildren(fragment);
    box.dataset.drawn = String(drawn);
    box.dataset.marks = String(marks);
    box.dataset.links = String(drawLinks(box, drawnSpans));
    el('timeline-range').textContent = fmtUs(Math.round(from)) + ' to ' + fmtUs(Math.round(to)) + ' from the first frame';
    const notes = [];
    if (clustered > 0) notes.push(clustered + ' frames narrower than ' + CLUSTER_PX + ' pixels are drawn as grey clusters: click one to zoom in.');
    if (omitted > 0) notes.push(omitted + ' frames too short to show on a screen at this run\'s length are not in this page.');
    if (timeline.linksOmitted > 0) {
      notes.push(timeline.linksOmitted + (timeline.linksOmitted === 1 ? ' link joins' : ' links join') +
                 ' frames that are not both in this page: ' + (timeline.links || []).length + ' links are.');
    }
    if (timeline.traceLines && timeline.traceLines.omitted > 0) {
      notes.push('The page holds the first ' + (timeline.traceLines.count - timeline.traceLines.omitted) + ' of the run\'s ' +
                 timeline.traceLines.count + ' trace lines.');
    }
    el('timeline-status').textContent = notes.join(' ');
  }

  if (timeline && timeline.threads.length > 0) {
    el('timeline-section').hidden = false;
    const hasLines = timeline.threads.some((thread) => thread.lines && thread.lines.length > 0);
    if ((timeline.links && timeline.links.length > 0) || hasLines) {
      document.querySelector('#timeline-section .explain').append(
        ' An arrow joins a frame that handed work over to the frame it linked; a dark mark above a lane is a trace line' +
        ' written on that thread (hover for its text; a frame\'s tooltip lists the lines written on its thread while it' +
        ' was open).');
    }
    view = fullRange();
    const box = el('timeline');
    box.addEventListener('click', (event) => {
      const span = event.target.closest('.span');
      if (!span) return;
      let start, length;
      if (span.classList.contains('cluster')) {
        start = Number(span.dataset.from);
        length = Number(span.dataset.to) - start;
      } else {
        const s = timeline.threads[Number(span.dataset.thread)].spans[Number(span.dataset.span)];
        start = s[0];
        length = spanLength(s);
      }
      length = Math.max(length, 1);
      view = [start - length * 0.02, start + length * 1.02];
      drawTimeline();
    });
    box.addEventListener('mouseover', (event) => {
      const mark = event.target.closest('.mark');
      if (mark) {
        const lines = timeline.threads[Number(mark.dataset.thread)].lines
          .slice(Number(mark.dataset.first), Number(mark.dataset.last) + 1);
        showTooltip(event, lines.length === 1 ? 'trace line' : lines.length + ' trace lines', [
          ['at', fmtUs(lines[0][0]) + ' from the first frame'],
          ['thread', timeline.threads[Number(mark.dataset.thread)].name],
        ], lines);
        return;
      }
      const span = event.target.closest('.span');
      if (!span) return;
      if (span.classList.contains('cluster')) {
        showTooltip(event, span.dataset.count + ' short frames', [
          ['from', fmtUs(Number(span.dataset.from)) + ' from the first frame'],
          ['to', fmtUs(Number(span.dataset.to))],
        ]);
        return;
      }
      const thread = timeline.threads[Number(span.dataset.thread)];
      const s = thread.spans[Number(span.dataset.span)];
      const cp = codePoints[s[5]];
      showTooltip(event, displayName(cp), [
        ['location', location(cp)],
        ['thread', thread.name],
        ['start', fmtUs(s[0]) + ' from the first frame'],
        ['opening', fmtUs(s[1])],
        ['content', fmtUs(s[2])],
        ['closing', fmtUs(s[3])],
      ], linesBetween(thread, s[0], s[0] + spanLength(s)));
    });
    box.addEventListener('mousemove', (event) => { if (!tooltip.hidden) moveTooltip(event); });
    box.addEventListener('mouseleave', hideTooltip);
    el('timeline-reset').addEventListener('click', () => { view = fullRange(); drawTimeline(); });
    // The arrows of links are drawn in pixels.
    if (timeline.links && timeline.links.length > 0) window.addEventListener('resize', drawTimeline);
  }

  // ---- overview ---------------------------------------------------------------------

  if (data.title) {
    document.title = data.title;
    el('title').textContent = data.title;
  }
  const runs = data.runs || [];
  el('overview').textContent =
    (data.frames || 0) + ' frames (' + (data.timedFrames || 0) + ' timed) in ' +
    (runs.length === 1 ? 'the run ' + runs[0] : runs.length + ' runs: ' + runs.join(', ')) +
    '; ' + (data.roots ? data.roots.codePoints + ' code points (' + codePoints.length + ' in the table)'
                       : codePoints.length + ' code points') +
    ', ' + (data.stacks ? data.stacks.count : 0) + ' stacks, ' +
    fmtUs(rootTotal) + ' in root frames.' + (data.comparison && data.comparison.base ? ' Compared with ' + data.comparison.base + '.' : '');

  drawFlame();
  drawTimeline();
  window.zelmatDrawMs = performance.now();
  document.body.dataset.ready = '1';
})();
