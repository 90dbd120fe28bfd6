// The terminal view judged by xterm.js (headless, in its default mode and
// with its Unicode 11 table), as the real-terminal tests judge it by tmux and
// GNU screen: every character the view shows, written after an "a", moves
// the cursor by no more columns than the view counts for it (and a character
// that is not a mark by one at least); every line the server writes for the
// view's hostile texts, at every width from 5 to 200, takes the rows the view
// broke it into and no more (xterm.js wraps none of them itself), each
// further row begins with the indent, no row begins with a mark after it, and
// each row is left to right by Unicode's paragraph rule (its first strong
// character by Bidi_Class, where it has one, is L).
//
// node sweep.js LINES [UNICODE-DATA-FOLDER], LINES the program
// visible_text_lines that the build makes. Prints a line a check and ends
// non-zero when any fails.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { Terminal } = require('@xterm/headless');
const { Unicode11Addon } = require('@xterm/addon-unicode11');

const [lines, folder = '/usr/share/unicode'] = process.argv.slice(2);
if (!lines) {
  console.error('Usage: node sweep.js LINES [UNICODE-DATA-FOLDER]');
  process.exit(2);
}

// Each code point's strong direction, 'L' or 'R' (R and AL), from
// Unicode's own file; the rest weak or neutral.
function strongDirections() {
  const strong = new Map();
  const path = `${folder}/extracted/DerivedBidiClass.txt`;
  for (const line of fs.readFileSync(path, 'utf8').split('\n')) {
    const data = line.split('#')[0].trim();
    if (!data) continue;
    const [range, type] = data.split(';').map((field) => field.trim());
    const direction = type === 'L' ? 'L' : type === 'R' || type === 'AL' ? 'R' : null;
    if (!direction) continue;
    const [first, last = first] = range.split('..').map((code) => parseInt(code, 16));
    for (let code = first; code <= last; code++) strong.set(code, direction);
  }
  return strong;
}

const STRONG = strongDirections();
const LEFT_TO_RIGHT_MARK = '\u200e';

function terminal(mode, cols, rows) {
  const term = new Terminal({ cols, rows, scrollback: 100000, allowProposedApi: true,
                              convertEol: true });
  if (mode === 'unicode11') {
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
  }
  return term;
}

function written(term, data) {
  return new Promise((resolve) => term.write(data, resolve));
}

function hex(code) {
  return `U+${code.toString(16).toUpperCase().padStart(4, '0')}`;
}

// Each character on a row of its own after an "a", and a "Q" after it:
// where the "Q" stands shows the columns the terminal gave the character.
async function sweepCharacters(mode) {
  const listed = execFileSync(lines, ['characters'], { maxBuffer: 1 << 26 }).toString();
  const characters = listed.trim().split('\n').map((line) => line.split(' ').map(
    (field, index) => (index === 0 ? parseInt(field, 16) : Number(field))));
  const wrong = [];
  const batch = 10000;
  for (let start = 0; start < characters.length; start += batch) {
    const part = characters.slice(start, start + batch);
    const term = terminal(mode, 20, 5);
    await written(term, part.map(([code]) => `a${String.fromCodePoint(code)}Q\n`).join(''));
    const buffer = term.buffer.active;
    part.forEach(([code, kind, columns], index) => {
      const row = buffer.getLine(index);
      let drawn = -1;
      for (let cell = 4; row && cell >= 1; cell--) {
        if (row.getCell(cell)?.getChars() === 'Q') {
          drawn = cell - 1;
          break;
        }
      }
      const fewest = kind === 1 ? 1 : 0;
      if (drawn < fewest || drawn > columns) {
        wrong.push(`${hex(code)}: ${drawn} columns, not ${fewest} to ${columns}`);
      }
    });
    term.dispose();
  }
  return { what: `${characters.length} characters in the columns the view counts`, wrong };
}

// What is wrong with a row by Unicode's rules.
function wrongByUnicode(text, further) {
  const wrong = [];
  for (const character of text) {
    const direction = STRONG.get(character.codePointAt(0));
    if (direction === 'R') wrong.push(`"${text}" is not left to right`);
    if (direction) break;
  }
  const start = text.replace(/^[ \u200e]*/u, '');
  if (further && /^\p{M}/u.test(start)) wrong.push(`"${text}" begins with a mark`);
  return wrong;
}

async function sweepRows(mode) {
  const listed = execFileSync(lines, ['rows'], { maxBuffer: 1 << 26 }).toString();
  const byWidth = new Map();
  for (const line of listed.trim().split('\n')) {
    const [width, indent, bytes] = line.split(' ');
    if (!byWidth.has(width)) byWidth.set(width, []);
    byWidth.get(width).push({ indent: Number(indent), bytes: Buffer.from(bytes, 'hex') });
  }
  const wrong = [];
  let count = 0;
  for (const [widthText, written_] of byWidth) {
    const width = Number(widthText);
    const term = terminal(mode, width, 24);
    await written(term, Buffer.concat(written_.flatMap((line) => [line.bytes, Buffer.from('\n')])));
    const buffer = term.buffer.active;
    // The prefix wider than the terminal, alone on the view's first row,
    // wraps into the rows after it.
    const prefixRows = width < 8 ? 1 + Math.floor(8 / width) : 1;
    let at = 0;
    for (const line of written_) {
      const rows = line.bytes.toString('utf8').split('\n');
      const expected = rows.length + prefixRows - 1;
      for (let row = 0; row < expected; row++, at++) {
        const shown = buffer.getLine(at);
        const where = `${width} columns, row ${at}`;
        if (!shown) {
          wrong.push(`${where}: missing`);
          break;
        }
        const text = shown.translateToString(true);
        if (shown.isWrapped !== (row > 0 && row < prefixRows)) {
          wrong.push(`${where}: "${text}" ${shown.isWrapped ? 'wrapped by the terminal' : 'not the prefix'}`);
        }
        const further = row >= prefixRows;
        if (further) {
          for (let cell = 0; cell < line.indent; cell++) {
            const chars = shown.getCell(cell)?.getChars() ?? '';
            if (chars.replace(LEFT_TO_RIGHT_MARK, '') !== ' ') {
              wrong.push(`${where}: "${text}" not indented`);
              break;
            }
          }
        }
        for (const why of wrongByUnicode(text, further)) wrong.push(`${where}: ${why}`);
      }
      count++;
    }
    const next = buffer.getLine(at);
    if (next && next.translateToString(true) !== '') {
      wrong.push(`${width} columns: a row more, "${next.translateToString(true)}"`);
    }
    term.dispose();
  }
  return { what: `${count} lines at widths 5 to 200 in the view's rows`, wrong };
}

async function main() {
  let failed = 0;
  for (const mode of ['default', 'unicode11']) {
    for (const sweep of [sweepCharacters, sweepRows]) {
      const { what, wrong } = await sweep(mode);
      console.log(`${wrong.length === 0 ? 'ok' : 'FAILED'}: xterm.js ${mode}: ${what}`);
      for (const why of wrong.slice(0, 20)) console.log(`  ${why}`);
      if (wrong.length > 20) console.log(`  and ${wrong.length - 20} more`);
      failed += wrong.length === 0 ? 0 : 1;
    }
  }
  console.log(`${4 - failed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
