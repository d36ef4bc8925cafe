"use strict";
// Image modules of native bundles register here; the id is the position in the list, from 1.
const assets = [];
exports.registerAsset = (asset) => assets.push(asset);
exports.getAssetByID = (id) => assets[id - 1];
