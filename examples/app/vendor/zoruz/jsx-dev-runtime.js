'use strict';
const { Fragment, jsx } = require('./jsx-runtime');

// The development entry also receives the static-children flag, the source position and `this`.
function jsxDEV(type, props, key) {
  return jsx(type, props, key);
}

module.exports = { Fragment, jsxDEV };
