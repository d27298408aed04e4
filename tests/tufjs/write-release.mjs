// The other direction: signs a master copy with tuf-js's own metadata models
// (its canonical JSON, node's ed25519), so that ksrelease verify can show that
// our client accepts what an independent implementation writes.
//
//   node write-release.mjs MASTER
//
// Writes MASTER/.tuf/1.root.json, targets.json, snapshot.json and
// timestamp.json over every file of MASTER, with a mode in each target's
// custom data.
import { Metadata, MetadataKind, Signature } from '@tufjs/models';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const master = process.argv[2];
const tuf = path.join(master, '.tuf');
fs.mkdirSync(tuf, { recursive: true });
const expires = new Date(Date.now() + 30 * 86400 * 1000).toISOString().replace(/\.\d+Z$/, 'Z');

function newKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(12).toString('hex');
  const json = { keytype: 'ed25519', scheme: 'ed25519', keyval: { public: raw } };
  // The key id as TUF defines it: the SHA-256 of the key's canonical form.
  const canonical = `{"keytype":"ed25519","keyval":{"public":"${raw}"},"scheme":"ed25519"}`;
  const keyid = crypto.createHash('sha256').update(canonical).digest('hex');
  return { keyid, json, privateKey };
}

function write(kind, name, signed, key) {
  const metadata = Metadata.fromJSON(kind, { signatures: [], signed });
  metadata.sign((data) => new Signature({ keyID: key.keyid,
                                          sig: crypto.sign(null, data, key.privateKey).toString('hex') }));
  const bytes = JSON.stringify(metadata.toJSON(), null, 2);
  fs.writeFileSync(path.join(tuf, name), bytes);
  return Buffer.from(bytes);
}

function listFiles(folder, prefix = '') {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (!prefix && entry.name === '.tuf') continue;
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) files.push(...listFiles(path.join(folder, entry.name), relative));
    else files.push(relative);
  }
  return files;
}

const keys = { root: newKey(), targets: newKey(), snapshot: newKey(), timestamp: newKey() };
const common = (type) => ({ _type: type, spec_version: '1.0.31', version: 1, expires });
write(MetadataKind.Root, '1.root.json', {
  ...common('root'),
  consistent_snapshot: false,
  keys: Object.fromEntries(Object.values(keys).map((key) => [key.keyid, key.json])),
  roles: Object.fromEntries(Object.entries(keys).map(([role, key]) =>
    [role, { keyids: [key.keyid], threshold: 1 }])),
}, keys.root);

const targets = {};
for (const file of listFiles(master)) {
  const full = path.join(master, file);
  const bytes = fs.readFileSync(full);
  targets[file] = {
    length: bytes.length,
    hashes: { sha256: crypto.createHash('sha256').update(bytes).digest('hex') },
    custom: { mode: (fs.statSync(full).mode & 0o7777).toString(8).padStart(4, '0'),
              note: 'écrit par "tuf-js" \\ ok' },
  };
}
const digest = (bytes) => ({ sha256: crypto.createHash('sha256').update(bytes).digest('hex') });
const targetsBytes = write(MetadataKind.Targets, 'targets.json', { ...common('targets'), targets },
                           keys.targets);
const snapshotBytes = write(MetadataKind.Snapshot, 'snapshot.json', {
  ...common('snapshot'),
  meta: { 'targets.json': { version: 1, length: targetsBytes.length, hashes: digest(targetsBytes) } },
}, keys.snapshot);
write(MetadataKind.Timestamp, 'timestamp.json', {
  ...common('timestamp'),
  meta: { 'snapshot.json': { version: 1, length: snapshotBytes.length, hashes: digest(snapshotBytes) } },
}, keys.timestamp);
console.log(`tuf-js models signed ${Object.keys(targets).length} file(s) in ${tuf}`);
