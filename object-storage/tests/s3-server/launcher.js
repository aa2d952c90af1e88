'use strict';
// Starts the S3 server for the object-storage tests: on 127.0.0.1, on a port the
// system picks, over a scratch folder, quiet. Prints "listening <port>" once ready and
// exits when its standard input closes, so it never outlives the test that started it.
// Lines on its standard input change it while it runs, each answered once done:
//   keys <id> <secret>   the extra key pair is replaced by this one ("keys changed")
//   clock <seconds>      its clock runs this far from the system's ("clock moved")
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
// Its clock, read there alone for the request time it compares with the signed one, is
// made one a test can move.
const authentication = path.join(root, 'lib', 'middleware', 'authentication.js');
const line = "canonicalizedResource += '/' + ctx.params.bucket;";
const serverTime = 'const serverTime = new Date();';
const source = fs.readFileSync(authentication, 'utf8');
if (!source.includes(line) || !source.includes(serverTime)) {
  console.error('the S3 server is not the version these tests expect');
  process.exit(2);
}
global.tandrelClockOffset = 0;
const mended = new Module(authentication, module);
mended.filename = authentication;
mended.paths = Module._nodeModulePaths(path.dirname(authentication));
mended._compile(
  source.replace(
    line,
    line + " if (!ctx.params.key && ctx.path.endsWith('/')) canonicalizedResource += '/';",
  ).replace(serverTime, 'const serverTime = new Date(Date.now() + global.tandrelClockOffset);'),
  authentication,
);
mended.loaded = true;
require.cache[authentication] = mended;

const S3rver = require(root);
const AWSAccount = require(path.join(root, 'lib', 'models', 'account'));
let extraKey = process.env.TANDREL_S3_KEY_ID;
if (extraKey) {
  AWSAccount.DUMMY_ACCOUNT.createKeyPair(extraKey, process.env.TANDREL_S3_SECRET);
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
let ordered = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  ordered += chunk;
  let end;
  while ((end = ordered.indexOf('\n')) >= 0) {
    const [order, ...values] = ordered.slice(0, end).split(' ');
    ordered = ordered.slice(end + 1);
    if (order === 'keys' && values.length === 2) {
      if (extraKey) AWSAccount.DUMMY_ACCOUNT.revokeAccessKey(extraKey);
      [extraKey] = values;
      AWSAccount.DUMMY_ACCOUNT.createKeyPair(values[0], values[1]);
      process.stdout.write('keys changed\n');
    } else if (order === 'clock' && values.length === 1) {
      global.tandrelClockOffset = Number(values[0]) * 1000;
      process.stdout.write('clock moved\n');
    }
  }
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
