'use strict';
// Elements are plain objects; function components are called during rendering, each with its
// own slot list for useState, so that a render is a pure function of the element tree.
const Fragment = Symbol.for('zoruz.fragment');

function createElement(type, config, ...children) {
  const props = Object.assign({}, config);
  if (children.length) props.children = children.length === 1 ? children[0] : children;
  const key = props.key === undefined ? null : props.key;
  delete props.key;
  return { $$typeof: 'zoruz.element', type, props, key };
}

let hookSlots = null;
function useState(initial) {
  if (hookSlots === null) throw new Error('useState called outside a component');
  const value = typeof initial === 'function' ? initial() : initial;
  hookSlots.push(value);
  return [value, () => {}];
}

const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
const escape = (text) => String(text).replace(/[&<>"]/g, (c) => escapes[c]);

function renderToString(node) {
  if (node === null || node === undefined || typeof node === 'boolean') return '';
  if (Array.isArray(node)) return node.map(renderToString).join('');
  if (typeof node !== 'object') return escape(node);
  const { type, props } = node;
  if (type === Fragment) return renderToString(props.children);
  if (typeof type === 'function') {
    const outer = hookSlots;
    hookSlots = [];
    try {
      return renderToString(type(props));
    } finally {
      hookSlots = outer;
    }
  }
  const attributes = Object.keys(props)
    .filter((name) => name !== 'children' && props[name] !== undefined && props[name] !== false)
    .map((name) => ` ${name === 'className' ? 'class' : name}="${escape(props[name])}"`)
    .join('');
  return `<${type}${attributes}>${renderToString(props.children)}</${type}>`;
}

module.exports = { Fragment, createElement, useState, renderToString };
