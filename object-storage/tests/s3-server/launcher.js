'use strict';
// Starts the S3 server for the object-storage tests: on 127.0.0.1, on a port the
// system picks, over a scratch folder, quiet. Prints "listening <port>" once ready and
// exits when its standard input closes, so it never outlives the test that started it.
//
//   TANDREL_S3_MODULES    the node_modules folder the install script filled
//   TANDREL_S3_DIRECTORY  the scratch folder for buckets
//   TANDREL_S3_KEY_ID, TANDREL_S3_SECRET   an extra key pair besides S3RVER/S3RVER
//   TANDREL_S3_TLS_KEY, TANDREL_S3_TLS_CERT  serve https with this key and certificate

const fs = require('fs');
const Module = require('module');
const path = require('path');

const modules = process.env.TANDREL_S3_MODULES;
const root = path.join(modules, '@20minutes', 's3rver');

// The server rebuilds the signed path of a bucket-level request without its trailing
// slash, so a correctly signed "GET /bucket/?location=" would be refused. Load its
// authentication middleware with that one line mended, leaving the files untouched.
const authentication = path.join(root, 'lib', 'middleware', 'authentication.js');
const line = "canonicalizedResource += '/' + ctx.params.bucket;";
const source = fs.readFileSync(authentication, 'utf8');
if (!source.includes(line)) {
  console.error('the S3 server is not the version these tests expect');
  process.exit(2);
}
const mended = new Module(authentication, module);
mended.filename = authentication;
mended.paths = Module._nodeModulePaths(path.dirname(authentication));
mended._compile(
  source.replace(
    line,
    line + " if (!ctx.params.key && ctx.path.endsWith('/')) canonicalizedResource += '/';",
  ),
  authentication,
);
mended.loaded = true;
require.cache[authentication] = mended;

const S3rver = require(root);
const AWSAccount = require(path.join(root, 'lib', 'models', 'account'));
if (process.env.TANDREL_S3_KEY_ID) {
  AWSAccount.DUMMY_ACCOUNT.createKeyPair(
    process.env.TANDREL_S3_KEY_ID,
    process.env.TANDREL_S3_SECRET,
  );
}

const options = {
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory: process.env.TANDREL_S3_DIRECTORY,
};
if (process.env.TANDREL_S3_TLS_KEY) {
  options.key = fs.readFileSync(process.env.TANDREL_S3_TLS_KEY);
  options.cert = fs.readFileSync(process.env.TANDREL_S3_TLS_CERT);
}

new S3rver(options).run().then(
  (address) => process.stdout.write(`listening ${address.port}\n`),
  (error) => {
    console.error(error.message);
    process.exit(1);
  },
);
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
