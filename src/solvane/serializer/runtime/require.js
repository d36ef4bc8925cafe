// The require runtime written after the prelude of every bundle: the module registry (__d, __r),
// the external-require hook and the ErrorUtils error guard. It reads __DEV__ and
// __KROVA_GLOBAL_PREFIX__ from the prelude and keeps to ES5 plus Map, Set and Symbol so that
// every JavaScript engine the bundles target can run it.
(function (global) {
  'use strict';
  var prefix = typeof __KROVA_GLOBAL_PREFIX__ === 'string' ? __KROVA_GLOBAL_PREFIX__ : '';
  var dev = typeof __DEV__ !== 'undefined' && !!__DEV__;
  if (!dev && global[prefix + '__d'] !== undefined) {
    return;
  }

  // Module states.
  var DEFINED = 0;
  var RUNNING = 1;
  var READY = 2;
  var FAILED = 3;

  var registry = new Map();
  var segmentDefiners = [];
  var segmentOfModule = new Map();
  var initialising = [];
  var inGuard = false;
  var refreshTimer = null;
  var CYCLE = {};

  if (dev) {
    if (typeof global.$RefreshReg$ !== 'function') {
      global.$RefreshReg$ = function () {};
    }
    if (typeof global.$RefreshSig$ !== 'function') {
      global.$RefreshSig$ = function () {
        return function (type) {
          return type;
        };
      };
    }
  }

  function refreshRuntime() {
    return dev ? global[prefix + '__ZoruzRefresh'] : null;
  }

  function makeHot() {
    var hot = {
      _accepts: false,
      _onAccept: null,
      _onDispose: null,
      accept: function (callback) {
        hot._accepts = true;
        hot._onAccept = typeof callback === 'function' ? callback : null;
      },
      dispose: function (callback) {
        hot._onDispose = typeof callback === 'function' ? callback : null;
      },
    };
    return hot;
  }

  function define(factory, moduleId, dependencyMap, verboseName, inverseDependencies) {
    if (registry.has(moduleId)) {
      if (!dev || arguments.length < 5 || inverseDependencies === undefined) {
        return;
      }
      if (inverseDependencies !== null) {
        global.__accept(moduleId, factory, dependencyMap, inverseDependencies);
        return;
      }
      // A module an update adds (null inverse dependencies) while an old record of it is still
      // here, left by an update that dropped it: the new definition replaces it and runs when
      // next required, from the accept walk of the modified modules that import it. Running the
      // walk from here would re-run those importers before their own new texts are defined.
      registry.delete(moduleId);
    }
    var record = {
      factory: factory,
      dependencyMap: dependencyMap,
      state: DEFINED,
      error: undefined,
      all: undefined,
      name: dev && typeof verboseName === 'string' ? verboseName : undefined,
      module: {id: moduleId, exports: {}},
    };
    if (dev) {
      record.module.hot = makeHot();
    }
    registry.set(moduleId, record);
  }

  function unknownModule(moduleId) {
    var message = 'Requiring unknown module "' + moduleId + '".';
    if (dev) {
      message +=
        ' If you are sure the module exists, try restarting the bundler.' +
        ' You may also want to run the bundler with a fresh cache.';
    }
    return new Error(message);
  }

  function displayName(moduleId) {
    var record = registry.get(moduleId);
    return record && record.name !== undefined ? record.name : '[unknown]';
  }

  function cycleIsIgnored(names) {
    var patterns = global[prefix + '__requireCycleIgnorePatterns'];
    if (!Array.isArray(patterns)) {
      return false;
    }
    for (var i = 0; i < names.length; i++) {
      for (var j = 0; j < patterns.length; j++) {
        if (patterns[j].test(names[i])) {
          return true;
        }
      }
    }
    return false;
  }

  function warnCycle(moduleId) {
    var start = initialising.lastIndexOf(moduleId);
    if (start < 0) {
      return;
    }
    var names = initialising.slice(start).map(displayName);
    if (cycleIsIgnored(names)) {
      return;
    }
    names.push(names[0]);
    console.warn(
      'Require cycle: ' + names.join(' -> ') + '\n\n' +
        'Require cycles are allowed, but can result in uninitialized values. ' +
        'Consider refactoring to remove the need for a cycle.'
    );
  }

  // Asks the definer of the module's segment to define it.
  function defineFromSegment(moduleId) {
    if (segmentDefiners.length === 0) {
      return undefined;
    }
    var segment = segmentOfModule.has(moduleId) ? segmentOfModule.get(moduleId) : 0;
    var definer = segmentDefiners[segment];
    if (typeof definer !== 'function') {
      return undefined;
    }
    definer(moduleId);
    segmentOfModule.delete(moduleId);
    return registry.get(moduleId);
  }

  function registerExports(Refresh, moduleId, exports) {
    Refresh.register(exports, moduleId + ' %exports%');
    if (exports == null || typeof exports !== 'object') {
      return;
    }
    for (var key in exports) {
      var descriptor = Object.getOwnPropertyDescriptor(exports, key);
      if (descriptor && descriptor.get) {
        continue;
      }
      Refresh.register(exports[key], moduleId + ' %exports% ' + key);
    }
  }

  function runFactory(moduleId, record) {
    var Refresh = refreshRuntime();
    var trace = dev ? global[prefix + '__SYSTRACE'] : null;
    var savedReg, savedSig;
    record.state = RUNNING;
    initialising.push(moduleId);
    if (Refresh != null) {
      savedReg = global.$RefreshReg$;
      savedSig = global.$RefreshSig$;
      global.$RefreshReg$ = function (type, localId) {
        Refresh.register(type, prefix + ' ' + moduleId + ' ' + localId);
      };
      global.$RefreshSig$ = Refresh.createSignatureFunctionForTransform;
    }
    if (trace) {
      trace.beginEvent('JS_require_' + (record.name !== undefined ? record.name : moduleId));
    }
    try {
      var factory = record.factory;
      if (!dev) {
        record.factory = undefined;
      }
      var module = record.module;
      factory(global, requireModule, importDefault, importAll, module, module.exports, record.dependencyMap);
      record.state = READY;
      if (Refresh != null) {
        registerExports(Refresh, moduleId, module.exports);
      }
    } catch (error) {
      record.state = FAILED;
      record.error = error;
      throw error;
    } finally {
      initialising.pop();
      if (trace) {
        trace.endEvent();
      }
      if (Refresh != null) {
        global.$RefreshReg$ = savedReg;
        global.$RefreshSig$ = savedSig;
      }
    }
    return record.module.exports;
  }

  function load(moduleId, record) {
    if (record === undefined) {
      record = defineFromSegment(moduleId);
      if (record === undefined) {
        throw unknownModule(moduleId);
      }
    }
    switch (record.state) {
      case READY:
        return record.module.exports;
      case FAILED:
        throw record.error;
      case RUNNING:
        if (dev) {
          warnCycle(moduleId);
        }
        return record.module.exports;
    }
    return runFactory(moduleId, record);
  }

  function requireUnguarded(moduleId, idHint) {
    if (moduleId === null) {
      throw new Error(dev && typeof idHint === 'string' ? "Cannot find module '" + idHint + "'" : 'Cannot find module');
    }
    return load(moduleId, registry.get(moduleId));
  }

  function requireModule(moduleId, idHint) {
    if (moduleId === null) {
      return requireUnguarded(moduleId, idHint);
    }
    var record = registry.get(moduleId);
    if (record !== undefined && record.state === READY) {
      return record.module.exports;
    }
    if (inGuard || !global.ErrorUtils) {
      return load(moduleId, record);
    }
    inGuard = true;
    try {
      return load(moduleId, record);
    } catch (error) {
      global.ErrorUtils.reportFatalError(error);
      return undefined;
    } finally {
      inGuard = false;
    }
  }

  function importDefault(moduleId) {
    var exports = requireModule(moduleId);
    return exports && exports.__esModule ? exports.default : exports;
  }

  function importAll(moduleId) {
    var record = registry.get(moduleId);
    if (record !== undefined && record.state === READY && record.all !== undefined) {
      return record.all;
    }
    var exports = requireModule(moduleId);
    var all;
    if (exports && exports.__esModule) {
      all = exports;
    } else {
      all = {};
      if (exports != null) {
        for (var key in exports) {
          if (Object.prototype.hasOwnProperty.call(exports, key)) {
            all[key] = exports[key];
          }
        }
      }
      all.default = exports;
    }
    record = registry.get(moduleId);
    if (record !== undefined && record.state === READY) {
      record.all = all;
    }
    return all;
  }

  function registerSegment(segmentId, definer, moduleIds) {
    segmentDefiners[segmentId] = definer;
    if (moduleIds) {
      for (var i = 0; i < moduleIds.length; i++) {
        segmentOfModule.set(moduleIds[i], segmentId);
      }
    }
  }

  function clear() {
    registry = new Map();
    segmentDefiners = [];
    segmentOfModule = new Map();
    initialising = [];
  }

  requireModule.importDefault = importDefault;
  requireModule.importAll = importAll;
  requireModule.unguarded = requireUnguarded;
  requireModule.context = function () {
    throw new Error('The experimental require.context is not available in this runtime.');
  };
  requireModule.resolveWeak = function () {
    throw new Error('require.resolveWeak is not available in this runtime.');
  };
  requireModule.unpackModuleId = function (moduleId) {
    return {segmentId: moduleId >>> 16, localId: moduleId & 0xffff};
  };
  requireModule.packModuleId = function (value) {
    return (value.segmentId << 16) + value.localId;
  };
  requireModule[Symbol.for('expo.require')] = true;

  // Hot updates (development builds).

  function fullReload(reason) {
    if (typeof window !== 'undefined' && window.location != null && typeof window.location.reload === 'function') {
      window.location.reload();
      return;
    }
    var Refresh = refreshRuntime();
    if (Refresh != null && typeof Refresh.performFullRefresh === 'function') {
      Refresh.performFullRefresh(reason);
    } else {
      console.warn('Could not reload the application after an edit.');
    }
  }

  function isBoundary(Refresh, exports) {
    if (Refresh.isLikelyComponentType(exports)) {
      return true;
    }
    if (exports == null || typeof exports !== 'object') {
      return false;
    }
    var any = false;
    for (var key in exports) {
      any = true;
      if (key === '__esModule') {
        continue;
      }
      var descriptor = Object.getOwnPropertyDescriptor(exports, key);
      if (descriptor && descriptor.get) {
        return false;
      }
      if (!Refresh.isLikelyComponentType(exports[key])) {
        return false;
      }
    }
    return any;
  }

  function boundarySignature(Refresh, exports) {
    var signature = [Refresh.getFamilyByType(exports)];
    if (exports == null || typeof exports !== 'object') {
      return signature;
    }
    for (var key in exports) {
      if (key === '__esModule') {
        continue;
      }
      var descriptor = Object.getOwnPropertyDescriptor(exports, key);
      if (descriptor && descriptor.get) {
        continue;
      }
      signature.push(key, Refresh.getFamilyByType(exports[key]));
    }
    return signature;
  }

  function boundaryChanged(Refresh, before, after) {
    var a = boundarySignature(Refresh, before);
    var b = boundarySignature(Refresh, after);
    if (a.length !== b.length) {
      return true;
    }
    for (var i = 0; i < a.length; i++) {
      if (a[i] !== b[i]) {
        return true;
      }
    }
    return false;
  }

  // Re-runs one module with a fresh module object; returns false when its factory failed (its
  // previous exports are then kept).
  function rerun(moduleId, factory, dependencyMap) {
    var record = registry.get(moduleId);
    var hot = record.module.hot;
    if (hot && hot._onDispose) {
      try {
        hot._onDispose();
      } catch (error) {
        console.error('Error while calling dispose handler for module ' + moduleId + ': ', error);
      }
    }
    if (factory) {
      record.factory = factory;
    }
    if (dependencyMap) {
      record.dependencyMap = dependencyMap;
    }
    var previous = record.module.exports;
    record.state = DEFINED;
    record.error = undefined;
    record.all = undefined;
    record.module.exports = {};
    if (hot) {
      hot._accepts = false;
      hot._onAccept = null;
      hot._onDispose = null;
    }
    try {
      load(moduleId, record);
    } catch (error) {
      record.state = READY;
      record.error = undefined;
      record.module.exports = previous;
      if (global.ErrorUtils) {
        global.ErrorUtils.reportFatalError(error);
      } else {
        console.error(error);
      }
      return false;
    }
    if (hot && hot._onAccept) {
      try {
        hot._onAccept();
      } catch (error) {
        console.error('Error while calling accept handler for module ' + moduleId + ': ', error);
      }
    }
    return true;
  }

  function applyUpdate(moduleId, factory, dependencyMap, inverseDependencies) {
    var record = registry.get(moduleId);
    if (record === undefined) {
      if (factory) {
        return;
      }
      throw unknownModule(moduleId);
    }
    if (record.state === DEFINED) {
      record.factory = factory;
      record.dependencyMap = dependencyMap;
      return;
    }
    var Refresh = refreshRuntime();
    var boundaries = new Set();
    var reloaded = false;

    // Modules to re-run: the updated one, then its dependents up to the accepting modules,
    // dependencies before dependents.
    var visited = new Set();
    var onPath = new Set();
    var postOrder = [];
    function visit(id) {
      if (onPath.has(id)) {
        throw CYCLE;
      }
      if (visited.has(id) || reloaded) {
        return;
      }
      visited.add(id);
      var pending = registry.get(id);
      if (pending === undefined) {
        return;
      }
      onPath.add(id);
      var accepts = pending.module.hot != null && pending.module.hot._accepts;
      if (!accepts && Refresh != null && isBoundary(Refresh, pending.module.exports)) {
        accepts = true;
        boundaries.add(id);
      }
      if (!accepts) {
        var parents = (inverseDependencies && inverseDependencies[id]) || [];
        if (parents.length === 0) {
          reloaded = true;
          fullReload('No root boundary');
          onPath.delete(id);
          return;
        }
        for (var i = 0; i < parents.length && !reloaded; i++) {
          visit(parents[i]);
        }
      }
      onPath.delete(id);
      postOrder.push(id);
    }
    try {
      visit(moduleId);
    } catch (error) {
      if (error === CYCLE) {
        fullReload('Dependency cycle');
        return;
      }
      throw error;
    }
    if (reloaded) {
      return;
    }
    var order = postOrder.reverse();
    var done = new Set();
    for (var i = 0; i < order.length; i++) {
      var id = order[i];
      if (done.has(id)) {
        continue;
      }
      done.add(id);
      var updated = registry.get(id);
      var before = updated.module.exports;
      var own = id === moduleId;
      if (!rerun(id, own ? factory : undefined, own ? dependencyMap : undefined)) {
        return;
      }
      if (!boundaries.has(id)) {
        continue;
      }
      var after = updated.module.exports;
      var stillBoundary = isBoundary(Refresh, after);
      if (stillBoundary && !boundaryChanged(Refresh, before, after)) {
        continue;
      }
      var parents = (inverseDependencies && inverseDependencies[id]) || [];
      if (parents.length === 0) {
        fullReload(stillBoundary ? 'Invalidated boundary' : 'No longer a boundary');
        return;
      }
      for (var j = 0; j < parents.length; j++) {
        var parent = registry.get(parents[j]);
        if (parent !== undefined && isBoundary(Refresh, parent.module.exports)) {
          boundaries.add(parents[j]);
          order.push(parents[j]);
        } else {
          fullReload('Invalidated boundary');
          return;
        }
      }
    }
    if (Refresh != null && refreshTimer === null) {
      refreshTimer = setTimeout(function () {
        refreshTimer = null;
        Refresh.performZoruzRefresh();
      }, 30);
    }
  }

  global.__r = requireModule;
  global[prefix + '__d'] = define;
  global.__c = clear;
  global.__registerSegment = registerSegment;
  if (dev) {
    global.__accept = applyUpdate;
  }
})(typeof globalThis !== 'undefined' ? globalThis : typeof global !== 'undefined' ? global : typeof window !== 'undefined' ? window : this);
(function (global) {
  'use strict';
  if (typeof require === 'function') {
    var hostRequire = require;
    global.$$require_external = function (name) {
      return hostRequire(name);
    };
  } else {
    global.$$require_external = function () {
      return null;
    };
  }
})(typeof globalThis !== 'undefined' ? globalThis : typeof global !== 'undefined' ? global : typeof window !== 'undefined' ? window : this);
(function (global) {
  'use strict';
  var handler =
    global.RN$useAlwaysAvailableJSErrorHandling === true
      ? global.RN$handleException
      : function (error) {
          throw error;
        };
  var guardDepth = 0;
  var ErrorUtils = {
    setGlobalHandler: function (fn) {
      handler = fn;
    },
    getGlobalHandler: function () {
      return handler;
    },
    reportError: function (error) {
      if (handler) {
        handler(error, false);
      }
    },
    reportFatalError: function (error) {
      if (handler) {
        handler(error, true);
      }
    },
    applyWithGuard: function (fn, context, args) {
      try {
        guardDepth++;
        return fn.apply(context, args);
      } catch (error) {
        ErrorUtils.reportError(error);
      } finally {
        guardDepth--;
      }
      return null;
    },
    applyWithGuardIfNeeded: function (fn, context, args) {
      if (ErrorUtils.inGuard()) {
        return fn.apply(context, args);
      }
      ErrorUtils.applyWithGuard(fn, context, args);
      return null;
    },
    inGuard: function () {
      return guardDepth > 0;
    },
    guard: function (fn, name, context) {
      if (typeof fn !== 'function') {
        console.warn('A function must be passed to ErrorUtils.guard, got ', fn);
        return null;
      }
      return function () {
        return ErrorUtils.applyWithGuard(fn, context != null ? context : this, Array.prototype.slice.call(arguments));
      };
    },
  };
  global.ErrorUtils = ErrorUtils;
})(typeof globalThis !== 'undefined' ? globalThis : typeof global !== 'undefined' ? global : typeof window !== 'undefined' ? window : this);
