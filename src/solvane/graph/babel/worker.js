// The Babel worker: run as `node -e <this text>`. Reads one JSON request per line on standard
// input, transforms it with the project's own Babel and writes one JSON reply per line on
// descriptor 3, which carries replies only. Console output and every other write meant for
// standard output (plugins, configs, presets) is sent to standard error, which the server
// discards; processes they start inherit a standard output that is not the reply channel.
'use strict';

const fs = require('fs');
const { createRequire } = require('module');

const STDOUT_FD = 1;
const writeSync = fs.writeSync;

// Descriptor 3 reopened close-on-exec (Node opens every file so), the original closed: no
// process a plugin starts inherits the reply channel.
let REPLY_FD = 3;
try {
  const reopened = fs.openSync('/proc/self/fd/3', 'w');
  fs.closeSync(3);
  REPLY_FD = reopened;
} catch (_) {
  // no /proc: descriptor 3 as it is
}

// Before anything touches process.stdout: make it, and thereby the console, standard error.
Object.defineProperty(process, 'stdout', {
  configurable: true,
  enumerable: true,
  get() {
    return process.stderr;
  },
});
// Direct writes to descriptor 1 go to standard error too.
fs.writeSync = function (fd, ...rest) {
  return writeSync.call(fs, fd === STDOUT_FD || fd === REPLY_FD ? 2 : fd, ...rest);
};
const write = fs.write;
fs.write = function (fd, ...rest) {
  return write.call(fs, fd === STDOUT_FD || fd === REPLY_FD ? 2 : fd, ...rest);
};

const pause = new Int32Array(new SharedArrayBuffer(4));

function reply(value) {
  const bytes = Buffer.from(JSON.stringify(value) + '\n', 'utf8');
  let offset = 0;
  while (offset < bytes.length) {
    try {
      offset += writeSync.call(fs, REPLY_FD, bytes, offset, bytes.length - offset);
    } catch (error) {
      // A non-blocking descriptor whose pipe is full: wait for the server to read.
      if (error.code !== 'EAGAIN') throw error;
      Atomics.wait(pause, 0, 0, 1);
    }
  }
}

function messageOf(error) {
  return error && typeof error.message === 'string' ? error.message : String(error);
}

// Babel per project root; a failed load is not kept, so the next request tries again.
const babelByRoot = new Map();
const ANCHORS = ['babel-preset-expo', 'krova-transform-worker', '@babel/preset-env'];

function loadBabel(projectRoot) {
  const cached = babelByRoot.get(projectRoot);
  if (cached) return cached;
  const projectRequire = createRequire(projectRoot + '/');
  let babel;
  try {
    babel = projectRequire('@babel/core');
  } catch (error) {
    // Package stores may hold @babel/core only as a dependency of one of these packages.
    for (const anchor of ANCHORS) {
      try {
        babel = createRequire(projectRequire.resolve(anchor))('@babel/core');
        break;
      } catch (_) {
        // try the next anchor
      }
    }
    if (!babel) throw error;
  }
  babelByRoot.set(projectRoot, babel);
  return babel;
}

function fallbackPresets(babel, filename, projectRoot) {
  let partial;
  try {
    partial = babel.loadPartialConfigSync({
      filename,
      cwd: projectRoot,
      root: projectRoot,
      babelrc: true,
      configFile: true,
    });
  } catch (_) {
    return undefined;
  }
  if (partial && (partial.config || partial.babelrc)) return undefined;
  try {
    return [createRequire(projectRoot + '/').resolve('babel-preset-expo')];
  } catch (_) {
    return ['babel-preset-expo'];
  }
}

function transform(request) {
  const { source, filename, projectRoot } = request;
  const wantMap = request.sourceMaps === true;
  let babel;
  try {
    babel = loadBabel(projectRoot);
  } catch (error) {
    return {
      error: `solvane babel helper: cannot resolve @babel/core from ${projectRoot}: ${messageOf(error)}`,
    };
  }
  const presets = fallbackPresets(babel, filename, projectRoot);
  const rootPrefix = projectRoot.endsWith('/') ? projectRoot : projectRoot + '/';
  const options = {
    filename,
    cwd: projectRoot,
    root: projectRoot,
    babelrc: true,
    configFile: true,
    sourceMaps: wantMap,
    caller: {
      name: 'solvane',
      bundler: 'krova',
      supportsStaticESM: false,
      platform: request.platform || undefined,
      isNodeModule: filename.includes('/node_modules/') || !filename.startsWith(rootPrefix),
      supportsZoruzCompiler: Boolean(request.zoruzCompiler),
    },
  };
  if (presets) options.presets = presets;
  let result;
  try {
    result = babel.transformSync(source, options);
  } catch (error) {
    return { error: messageOf(error) };
  }
  if (!result || result.code === null || result.code === undefined) {
    return { error: 'solvane babel helper: Babel returned no code' };
  }
  const response = { code: result.code };
  if (wantMap && result.map) response.map = JSON.stringify(result.map);
  return response;
}

function handleLine(line) {
  if (line === '') return;
  let response;
  try {
    response = transform(JSON.parse(line));
  } catch (error) {
    response = { error: `solvane babel helper: invalid request JSON: ${messageOf(error)}` };
  }
  reply(response);
}

// Input arrives in chunks; only the newest chunk is searched for a line end, so a long line
// costs time in proportion to its length.
let pending = [];
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  let start = 0;
  let newline = chunk.indexOf('\n');
  while (newline !== -1) {
    pending.push(chunk.slice(start, newline));
    const line = pending.join('');
    pending = [];
    handleLine(line);
    start = newline + 1;
    newline = chunk.indexOf('\n', start);
  }
  if (start < chunk.length) pending.push(chunk.slice(start));
});
process.stdin.on('end', () => process.exit(0));
