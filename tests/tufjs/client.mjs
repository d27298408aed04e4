// An independent TUF client over a master copy that ksrelease signed: serves
// the master on a private loopback port, lets tuf-js's Updater refresh from
// <master>/.tuf with the given trusted root, and downloads every target.
//
//   node client.mjs ROOT MASTER WORK [--refused PATH]
//
// Every file of the master (outside .tuf) must download and equal the
// master's bytes, except PATH with --refused, which tuf-js must refuse.
// Exit status 0 when all of that holds.
import { Updater } from 'tuf-js';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [rootFile, master, work, flag, refused] = process.argv.slice(2);

function listFiles(folder, prefix = '') {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (!prefix && entry.name === '.tuf') continue;
    const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) files.push(...listFiles(path.join(folder, entry.name), relative));
    else files.push(relative);
  }
  return files.sort();
}

const server = http.createServer((request, response) => {
  const relative = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  const file = path.join(master, relative);
  if (!file.startsWith(master) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  fs.createReadStream(file).pipe(response);
});

await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;
let failures = 0;
try {
  const metadataDir = path.join(work, 'metadata');
  const targetDir = path.join(work, 'targets');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(metadataDir, { recursive: true });
  fs.mkdirSync(targetDir, { recursive: true });
  fs.copyFileSync(rootFile, path.join(metadataDir, 'root.json'));
  const updater = new Updater({
    metadataDir,
    metadataBaseUrl: `${base}/.tuf`,
    targetDir,
    targetBaseUrl: `${base}/`,
    config: { fetchRetries: 0 },
  });
  await updater.refresh();
  const files = listFiles(master);
  for (const file of files) {
    const info = await updater.getTargetInfo(file);
    if (!info) {
      console.error(`not a target: ${file}`);
      failures++;
      continue;
    }
    const local = path.join(targetDir, file.replaceAll('/', '_'));
    try {
      await updater.downloadTarget(info, local);
      if (flag === '--refused' && file === refused) {
        console.error(`accepted a file changed after publishing: ${file}`);
        failures++;
      } else if (!fs.readFileSync(local).equals(fs.readFileSync(path.join(master, file)))) {
        console.error(`downloaded bytes differ: ${file}`);
        failures++;
      } else if (typeof info.custom?.mode !== 'string') {
        console.error(`no mode in custom: ${file}`);
        failures++;
      }
    } catch (error) {
      if (flag === '--refused' && file === refused) continue;
      console.error(`${file}: ${error.message}`);
      failures++;
    }
  }
  const root = JSON.parse(fs.readFileSync(path.join(metadataDir, 'root.json')));
  console.log(`tuf-js: root version ${root.signed.version}, ${files.length} file(s) checked`);
} catch (error) {
  console.error(`tuf-js refused the release: ${error.message}`);
  failures++;
} finally {
  server.close();
}
process.exit(failures === 0 ? 0 : 1);
