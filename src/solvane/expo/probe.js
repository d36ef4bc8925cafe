// Loads a project's krova config under Node, compares it with the Expo default config and writes
// one line of JSON to descriptor 3: whether the config customises seams solvane implements
// itself (so cannot honour), which data-valued resolver settings differ from the default, and
// which local files were loaded. Run as: node probe.js <project root>, with descriptor 3 open
// for writing. Always exits with status 0.
'use strict';

const fs = require('fs');
const path = require('path');
const writeSync = fs.writeSync;

// The report goes to descriptor 3, reopened close-on-exec (Node opens every file so) and the
// original closed before the config loads: neither the config's own writes nor the processes
// it starts can reach the report channel by accident.
let reportFd = 3;
try {
  const reopened = fs.openSync('/proc/self/fd/3', 'w');
  fs.closeSync(3);
  reportFd = reopened;
} catch (_) {
  // no /proc: descriptor 3 as it is
}

// Anything the config (or what it loads) prints goes to standard error.
process.stdout.write = function (...args) {
  return process.stderr.write(...args);
};
const quiet = new console.Console({ stdout: process.stderr, stderr: process.stderr });
for (const name of Object.keys(quiet)) {
  if (typeof quiet[name] === 'function') {
    try {
      console[name] = quiet[name].bind(quiet);
    } catch (_) {
      // a non-writable console member keeps its own behaviour
    }
  }
}

// The environment variables the config reads (by name, through a recording proxy), so that a
// change of one of them counts as a change of the config.
const envRead = new Set();
{
  const env = process.env;
  const record = (key) => {
    if (typeof key === 'string') envRead.add(key);
  };
  process.env = new Proxy(env, {
    get(target, key) {
      record(key);
      return Reflect.get(target, key);
    },
    has(target, key) {
      record(key);
      return Reflect.has(target, key);
    },
    getOwnPropertyDescriptor(target, key) {
      record(key);
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
  });
}

let reported = false;
function report(value, exit = true) {
  if (reported) return;
  reported = true;
  const files = loadedFiles();
  if (files.length > 0) value.loadedFiles = files;
  if (envRead.size > 0) value.envRead = [...envRead].sort();
  const bytes = Buffer.from(JSON.stringify(value), 'utf8');
  let offset = 0;
  try {
    while (offset < bytes.length) offset += writeSync.call(fs, reportFd, bytes, offset, bytes.length - offset);
  } catch (_) {
    // nobody reads the report: nothing else to do
  }
  if (exit) process.exit(0);
}

// The files loaded so far outside any node_modules directory (the config and the helpers it
// requires), so that a change in any of them counts as a change of the config.
function loadedFiles() {
  const inPackages = path.sep + 'node_modules' + path.sep;
  return Object.keys(require.cache)
    .filter((file) => path.isAbsolute(file) && file !== __filename && !file.includes(inPackages))
    .sort();
}

function messageOf(error) {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    return String(error.message);
  }
  return String(error);
}

// The first lines of an error as Node shows it (its stack, which for a syntax error begins with
// the file, line and a pointer), for the message that the config could not be loaded.
function headOf(error) {
  let text;
  try {
    text = error !== null && typeof error === 'object' && typeof error.stack === 'string' ? error.stack
                                                                                         : messageOf(error);
  } catch (_) {
    text = messageOf(error);
  }
  return text.split('\n').filter((line) => line.trim() !== '').slice(0, 5).join('\n');
}

function failed(reason, error) {
  report({ ok: false, reason: reason + messageOf(error), error: headOf(error) });
}

function crashed(error) {
  failed('probe crashed: ', error);
}

// A config that ends the process itself still gets its report, and the probe its status 0.
process.on('exit', (code) => {
  const reason = 'krova.config ended the process (exit status ' + code + ')';
  report({ ok: false, reason, error: reason }, false);
  process.exitCode = 0;
});
process.on('uncaughtException', crashed);
process.on('unhandledRejection', crashed);
// A config whose promise never settles leaves nothing to wait for: say so instead of printing nothing.
process.on('beforeExit', () => crashed('krova.config never settled'));

const CONFIG_FILES = ['krova.config.js', 'krova.config.cjs', 'krova.config.json', 'krova.config.ts'];

function section(config, name) {
  const value = config[name];
  return value === undefined || value === null ? {} : value;
}

function customised(projectValue, defaultValue) {
  if (typeof projectValue !== 'function') return false;
  if (typeof defaultValue !== 'function') return true;
  return projectValue.toString() !== defaultValue.toString();
}

// The project's value when it differs from the default by its JSON text, else null.
function changed(projectValue, defaultValue) {
  if (JSON.stringify(projectValue) === JSON.stringify(defaultValue)) return null;
  return projectValue ? projectValue : null;
}

function stringEntries(value) {
  if (value === null || typeof value !== 'object') return null;
  const out = {};
  for (const [key, entry] of Object.entries(value)) {
    if (typeof entry === 'string') out[key] = entry;
  }
  return out;
}

function blockSources(resolver) {
  let value = resolver.blockList;
  if (value === null || value === undefined) value = resolver.blacklistRE;
  if (!value) return null;
  const items = Array.isArray(value) ? value : [value];
  const sources = [];
  for (const item of items) {
    if (item !== null && item !== undefined && typeof item.source === 'string') {
      sources.push(item.source);
    }
  }
  return sources.length > 0 ? sources : null;
}

function defaultConfig(root) {
  try {
    const where = require.resolve('expo/krova-config', { paths: [root] });
    const config = require(where).getDefaultConfig(root);
    return config ? config : {};
  } catch (_) {
    return {};
  }
}

async function main() {
  const root = process.argv[2];
  const file = CONFIG_FILES.find((name) => fs.existsSync(path.join(root, name)));
  if (file === undefined) {
    report({ ok: true, hasConfig: false });
    return;
  }

  let config;
  try {
    config = require(path.join(root, file));
    if (typeof config === 'function') config = await config();
    config = await config;
    if (config !== null && config !== undefined && config.default !== null &&
        typeof config.default === 'object') {
      config = config.default;
    }
  } catch (error) {
    failed('require krova.config: ', error);
    return;
  }
  if (config === null || typeof config !== 'object') {
    report({ ok: false, reason: 'krova.config did not export a config object' });
    return;
  }

  const base = defaultConfig(root);
  const resolver = section(config, 'resolver');
  const serializer = section(config, 'serializer');
  const server = section(config, 'server');
  const baseResolver = section(base, 'resolver');
  const baseSerializer = section(base, 'serializer');
  const baseServer = section(base, 'server');

  report({
    ok: true,
    hasConfig: true,
    unsupported: {
      resolveRequest: customised(resolver.resolveRequest, baseResolver.resolveRequest),
      customSerializer: customised(serializer.customSerializer, baseSerializer.customSerializer),
      createModuleIdFactory:
        customised(serializer.createModuleIdFactory, baseSerializer.createModuleIdFactory),
      getModulesRunBeforeMainModule: customised(serializer.getModulesRunBeforeMainModule,
        baseSerializer.getModulesRunBeforeMainModule),
      getPolyfills: customised(serializer.getPolyfills, baseSerializer.getPolyfills),
      enhanceMiddleware: customised(server.enhanceMiddleware, baseServer.enhanceMiddleware),
    },
    resolver: {
      sourceExts: changed(resolver.sourceExts, baseResolver.sourceExts),
      assetExts: changed(resolver.assetExts, baseResolver.assetExts),
      platforms: changed(resolver.platforms, baseResolver.platforms),
      resolverMainFields: changed(resolver.resolverMainFields, baseResolver.resolverMainFields),
      nodeModulesPaths: changed(resolver.nodeModulesPaths, baseResolver.nodeModulesPaths),
      extraNodeModules: stringEntries(resolver.extraNodeModules),
      blockList: blockSources(resolver),
    },
    watchFolders: changed(config.watchFolders, base.watchFolders),
  });
}

main().catch(crashed);
