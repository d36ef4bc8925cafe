'use strict';
const { Fragment } = require('./index');

function jsx(type, props, key) {
  return { $$typeof: 'zoruz.element', type, props, key: key === undefined ? null : key };
}

module.exports = { Fragment, jsx, jsxs: jsx };
