/*
 * Keeps two registry hives in SQLite files, one file per hive, as a tree of key rows with value
 * rows hanging from them. A path is followed from the root row one part at a time, comparing
 * case-folded names but reporting the stored spelling. Connecting opens or prepares the store; a
 * key then holds its row id and shares that connection with the sub-keys opened through it.
 * Changes run in an immediate transaction that rolls back unless committed, so an early return or
 * an exception leaves the store as it was. Reading a store that does not exist counts as reading
 * an empty hive. The last part checks a store for damage and moves it out of the way.
 */
#include "platform/Registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "platform/SqliteDatabase.h"
#include "platform/Unicode.h"
#include "platform/posix/PosixError.h"

namespace platform {

// ---------------------------------------------------------------------------
// Names and paths.

namespace {

// The form of a key or value name used for comparisons: Unicode simple case
// folding; bytes that are not UTF-8 are kept as they are.
std::string FoldName(const std::string& name) { return CaseFold(name); }

// The non-empty components of a backslash-separated key path.
std::vector<std::string> SplitKeyPath(const std::string& path) {
  // Leading, trailing and doubled backslashes produce no parts: "\A\\B\" gives "A" and "B". An
  // empty path gives an empty list, which is how callers address the starting key itself.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An empty side adds no separator, so a path below the root starts with the first key's name and
// not with a backslash.
std::string JoinKeyPath(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "\\" + second;
}

}  // namespace

const char* RegistryHiveName(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The environment override applies to the machine hive alone and is looked up on every call. An
// empty result falls back to the fixed path.
std::string RegistryHiveFile(RegistryHive hive) {
  if (hive == RegistryHive::LocalMachine) {
    std::string configured = GetEnv("KS_HKLM_PATH");
    return configured.empty() ? "/var/lib/ZodeveVirevud/registry-hklm.db" : configured;
  }
  return ConfigFolder() + "/ZodeveVirevud/registry-hkcu.db";
}

// ---------------------------------------------------------------------------
// The database of one hive.

namespace {

// Must stay equal to the id that InitialiseSchema inserts for the root row, because absolute paths
// are resolved from here.
constexpr int64_t kRootKeyId = 1;
constexpr int kBusyTimeoutMs = 60000;
// Compared with the file's user_version. The schema script writes that number as a literal, so the
// two have to change together.
constexpr int kSchemaVersion = 1;
constexpr int kJournalRetryMs = 10;

[[noreturn]] void ThrowStoreError(const std::string& file, const std::string& what, int error) {
  throw EOSError("Registry store " + file + ": " + what, error);
}

// Extended result codes carry the primary code in their low byte, hence the mask:
// SQLITE_BUSY_SNAPSHOT is 517, 517 & 0xFF is 5, which is SQLITE_BUSY and becomes EBUSY.
int ErrnoOfSqlite(int code) {
  switch (code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return EACCES;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return EBUSY;
    case SQLITE_FULL:
      return ENOSPC;
    case SQLITE_CANTOPEN:
      return ENOENT;
    default:
      return EIO;
  }
}

// Creates each missing folder of `folder` with `mode` (exactly, whatever
// the umask).
void CreateFolders(const std::string& folder, mode_t mode) {
  // Starting at 1 skips the leading slash, so "/a/b" makes "/a" and then "/a/b", never an empty
  // name.
  size_t start = 1;
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    std::string partial = folder.substr(0, slash);
    // Only a folder made by this call gets its mode set; one that was already there, or that
    // another process made first, keeps its permissions.
    if (mkdir(partial.c_str(), mode) == 0) {
      chmod(partial.c_str(), mode);
    } else if (errno != EEXIST) {
      ThrowOSError(partial, errno);
    }
    start = slash + 1;
  }
}

// Gives "/a" for "/a/x.db", "/" for "/x.db" and "." for a bare "x.db".
std::string ParentFolder(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

// One SQLite connection to a hive's database. Shared by the keys opened
// through it; one thread at a time.
class HiveDatabase : public SqliteConnection {
 public:
  // Connects to the hive. With `forWriting` the folder and the file are
  // created when missing and a file without write rights fails with EACCES;
  // without it a missing or never initialised file answers nullptr (an
  // empty hive) and a file without write rights is opened read-only.
  static std::shared_ptr<HiveDatabase> Connect(RegistryHive hive, bool forWriting);

  sqlite3* Db() const { return Handle(); }
  const std::string& File() const { return FFile; }
  bool Writable() const { return FWritable; }
  RegistryHive Hive() const { return FHive; }

 private:
  // The error callback captures its own copy of the file name because the base class is built
  // before FFile exists.
  HiveDatabase(const std::string& file, int flags, bool writable, RegistryHive hive)
      : SqliteConnection(file, flags,
                         [file](const std::string& context, int code, const std::string& message) {
                           ThrowStoreError(file,
                                           context + ": " + message + " (SQLite code " +
                                               std::to_string(code) + ")",
                                           ErrnoOfSqlite(code));
                         }),
        FFile(file),
        FWritable(writable),
        FHive(hive) {}
  int SchemaVersion() const;
  void InitialiseSchema() const;

  std::string FFile;
  // Result of the access check made while connecting; it is not refreshed during the life of the
  // connection.
  bool FWritable;
  RegistryHive FHive;
};

namespace {

using Statement = SqliteStatement;

// A transaction: BEGIN IMMEDIATE (writes; waits for other writers) or BEGIN
// (a read snapshot). Rolled back unless committed.
class Transaction : public SqliteTransaction {
 public:
  Transaction(const HiveDatabase& database, bool write)
      : SqliteTransaction(database, write ? Start::Immediate : Start::Deferred) {}
};

// The id and stored name of the child `name` of key `parent`.
std::optional<std::pair<int64_t, std::string>> FindChild(const HiveDatabase& database,
                                                         int64_t parent, const std::string& name) {
  // The unique index on (parent, fold) allows at most one match, so a single step is enough.
  Statement find(database, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2");
  find.Bind(1, parent).Bind(2, FoldName(name));
  if (!find.Step()) return std::nullopt;
  return std::make_pair(find.Int(0), find.Text(1));
}

struct ResolvedKey {
  int64_t Id;
  std::string Path;  // stored spelling
};

// Follows the path with one lookup per part and stops at the first missing one. With
// "Software\Foo" stored, asking for "SOFTWARE\foo" returns the path "Software\Foo". An empty path
// returns the starting key without a query, so it does not prove that the row still exists.
std::optional<ResolvedKey> Resolve(const HiveDatabase& database, int64_t from,
                                   const std::string& fromPath, const std::string& path) {
  ResolvedKey key{from, fromPath};
  for (const std::string& part : SplitKeyPath(path)) {
    auto child = FindChild(database, key.Id, part);
    if (!child) return std::nullopt;
    key.Id = child->first;
    key.Path = JoinKeyPath(key.Path, child->second);
  }
  return key;
}

bool KeyRowExists(const HiveDatabase& database, int64_t id) {
  Statement find(database, "SELECT 1 FROM keys WHERE id = ?1");
  find.Bind(1, id);
  return find.Step();
}

// Creates every missing key of `path` below `from`. REQUIRES: a write
// transaction is open.
ResolvedKey CreatePath(const HiveDatabase& database, int64_t from, const std::string& fromPath,
                       const std::string& path) {
  // A handle can outlive its key when the key is deleted through another connection. Inside the
  // write transaction the answer cannot change before the inserts below.
  if (!KeyRowExists(database, from)) {
    ThrowStoreError(database.File(), "the key " + fromPath + " has been deleted", ENOENT);
  }
  ResolvedKey key{from, fromPath};
  for (const std::string& part : SplitKeyPath(path)) {
    // Looked up again even when the caller has just failed to resolve the path, since another
    // process may have created some of the parts before this transaction began.
    auto child = FindChild(database, key.Id, part);
    if (child) {
      key.Id = child->first;
      key.Path = JoinKeyPath(key.Path, child->second);
      continue;
    }
    // The caller's spelling becomes the stored one; later lookups in another case find this row
    // and report this spelling.
    Statement insert(database, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    insert.Bind(1, key.Id).Bind(2, part).Bind(3, FoldName(part)).Run();
    key.Id = database.LastInsertRowId();
    key.Path = JoinKeyPath(key.Path, part);
  }
  return key;
}

void UpsertValue(const HiveDatabase& database, int64_t key, const std::string& name,
                 const RegValue& value) {
  // A conflict replaces kind and data but leaves the name and the row itself: writing "Path" and
  // then "PATH" keeps one value called "Path", at its old place in the rowid order.
  Statement upsert(
      database,
      "INSERT INTO key_values(key, name, fold, kind, data) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key, fold) DO UPDATE SET kind = excluded.kind, data = excluded.data");
  upsert.Bind(1, key)
      .Bind(2, name)
      .Bind(3, FoldName(name))
      .Bind(4, static_cast<int64_t>(value.Kind))
      .BindBlob(5, value.Data)
      .Run();
}

// Any failure of stat counts as absent, not only a missing file.
bool HiveFileExists(const std::string& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0;
}

}  // namespace

// The order matters: the file must exist before its rights are tested, the rights choose the open
// flags, and the connection settings must be in force before the schema is examined or built.
std::shared_ptr<HiveDatabase> HiveDatabase::Connect(RegistryHive hive, bool forWriting) {
  const bool machine = hive == RegistryHive::LocalMachine;
  std::string file = RegistryHiveFile(hive);
  if (!HiveFileExists(file)) {
    if (!forWriting) return nullptr;
    CreateFolders(ParentFolder(file), machine ? 0755 : 0700);
    // Created here rather than by SQLite so that it gets its permissions
    // from the start; the journal files inherit them.
    mode_t mode = machine ? 0644 : 0600;
    // Without O_EXCL, losing a race to another creator simply opens that file. The fchmod is
    // needed because the umask may have removed bits from the mode given to open.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) ThrowOSError(file, errno);
    fchmod(fd, mode);
    close(fd);
  }
  bool writable = access(file.c_str(), W_OK) == 0;
  if (forWriting && !writable) ThrowStoreError(file, OSErrorText(EACCES), EACCES);

  // SQLITE_OPEN_CREATE is left out, so SQLite itself never creates the store with permissions of
  // its own choosing.
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_FULLMUTEX;
  std::shared_ptr<HiveDatabase> database(new HiveDatabase(file, flags, writable, hive));
  sqlite3* db = database->Db();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // SQLite keeps this setting per connection, so it is repeated on each connect. Deleting a key
  // relies on it to remove the sub-keys and values.
  database->Execute("PRAGMA foreign_keys = ON");
  // In WAL mode this level saves a disk sync per commit: a power failure may lose the latest
  // commits but does not corrupt the database.
  database->Execute("PRAGMA synchronous = NORMAL");
  if (writable && machine) {
    // Keep the journal files after the last connection closes, so that users
    // without write rights can still open the machine hive for reading.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  // A file just created above is still empty and reports version 0, so it takes this path too. A
  // read-only connection cannot build the tables and answers as an empty hive instead.
  if (database->SchemaVersion() < kSchemaVersion) {
    if (!writable) return nullptr;
    database->InitialiseSchema();
  }
  return database;
}

int HiveDatabase::SchemaVersion() const {
  Statement version(*this, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : 0;
}

void HiveDatabase::InitialiseSchema() const {
  // Switching the journal mode does not wait through the busy handler when
  // another process holds the file at that moment (two first runs at once),
  // so it waits here, as long as the busy handler would.
  int rc = SQLITE_OK;
  // Only the sleeps are counted, so 60000 ms in steps of 10 ms allows 6000 retries before the busy
  // code goes to Fail. The mode cannot be switched to WAL inside a transaction, which is why this
  // runs before the one below.
  for (int64_t waited = 0;; waited += kJournalRetryMs) {
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(Db(), "PRAGMA journal_mode = WAL", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if ((rc & 0xFF) != SQLITE_BUSY || waited >= kBusyTimeoutMs) break;
    SleepMilliseconds(kJournalRetryMs);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("journal_mode", rc);

  Transaction transaction(*this, true);
  // The version is read again now that the write lock is held, because the check in Connect ran
  // without it.
  if (SchemaVersion() >= kSchemaVersion) return;  // another process was first
  // Keys form a tree below the root row; AUTOINCREMENT keeps the id of a
  // deleted key from being given to a new one while a handle still names it.
  Execute(
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL,"
      " fold TEXT NOT NULL);"
      "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);"
      "CREATE TABLE IF NOT EXISTS key_values("
      " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL,"
      " fold TEXT NOT NULL,"
      " kind INTEGER NOT NULL,"
      " data BLOB NOT NULL,"
      " PRIMARY KEY(key, fold));"
      "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, NULL, '', '');"
      "PRAGMA user_version = 1;");
  // The tables, the root row and the version number become visible together, so a reader that sees
  // version 1 also finds the root.
  transaction.Commit();
}

// ---------------------------------------------------------------------------
// Keys.

namespace {

// Decides whether Open asks Connect for a writable store, and whether OpenSubKey insists on one.
bool WantsWrite(uint32_t access) { return (access & (kKeySetValue | kKeyCreateSubKey)) != 0; }

}  // namespace

RegistryKey::RegistryKey(std::shared_ptr<HiveDatabase> database, RegistryHive hive, int64_t id,
                         std::string path, uint32_t access)
    : FDatabase(std::move(database)),
      FHive(hive),
      FId(id),
      FPath(std::move(path)),
      FAccess(access) {}

RegistryKey::~RegistryKey() = default;

// Looks for the key first without a write transaction, so opening an existing key does not wait
// for other writers. Only a miss with `create` set goes on to the writing part.
std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryHive hive, const std::string& path,
                                               uint32_t access, bool create) {
  // Connecting for writing would create the store, so a plain open with write access has to stop
  // here when there is none.
  if (!create && !HiveFileExists(RegistryHiveFile(hive))) return nullptr;
  std::shared_ptr<HiveDatabase> database = HiveDatabase::Connect(hive, WantsWrite(access));
  if (database) {
    auto found = Resolve(*database, kRootKeyId, "", path);
    if (found) {
      return std::unique_ptr<RegistryKey>(
          new RegistryKey(database, hive, found->Id, found->Path, access));
    }
  }
  if (!create) return nullptr;
  // With `create` but only read access, the first connection may be null or read-only. Connecting
  // for writing then creates the store or throws EACCES.
  if (!database || !database->Writable()) database = HiveDatabase::Connect(hive, true);
  Transaction transaction(*database, true);
  ResolvedKey created = CreatePath(*database, kRootKeyId, "", path);
  transaction.Commit();
  return std::unique_ptr<RegistryKey>(
      new RegistryKey(database, hive, created.Id, created.Path, access));
}

// Resolves relative to this key's id and shares its connection, so a read-only connection has to
// refuse write access at once.
std::unique_ptr<RegistryKey> RegistryKey::OpenSubKey(const std::string& path, uint32_t access,
                                                     bool create) const {
  if (WantsWrite(access) && !FDatabase->Writable()) {
    ThrowStoreError(FDatabase->File(), OSErrorText(EACCES), EACCES);
  }
  auto found = Resolve(*FDatabase, FId, FPath, path);
  if (found) {
    return std::unique_ptr<RegistryKey>(
        new RegistryKey(FDatabase, FHive, found->Id, found->Path, access));
  }
  if (!create) return nullptr;
  // Checked only after the lookup has failed: a handle without this right can still open an
  // existing sub-key with `create` set.
  Require(kKeyCreateSubKey, "create a sub-key");
  Transaction transaction(*FDatabase, true);
  ResolvedKey created = CreatePath(*FDatabase, FId, FPath, path);
  transaction.Commit();
  return std::unique_ptr<RegistryKey>(
      new RegistryKey(FDatabase, FHive, created.Id, created.Path, access));
}

// Expects a single right, since any overlapping bit passes the test. Writing rights also need a
// writable connection, whatever access the handle was given.
void RegistryKey::Require(uint32_t right, const char* operation) const {
  bool writing = right == kKeySetValue || right == kKeyCreateSubKey;
  if ((FAccess & right) == 0 || (writing && !FDatabase->Writable())) {
    ThrowStoreError(FDatabase->File(),
                    std::string("access denied: cannot ") + operation + " in " +
                        RegistryHiveName(FHive) + "\\" + FPath,
                    EACCES);
  }
}

// Goes through ReadValue, so it needs the query right and throws without it instead of answering
// false.
bool RegistryKey::ValueExists(const std::string& name) const { return ReadValue(name).has_value(); }

std::optional<RegValue> RegistryKey::ReadValue(const std::string& name) const {
  Require(kKeyQueryValue, "read a value");
  Statement read(*FDatabase, "SELECT kind, data FROM key_values WHERE key = ?1 AND fold = ?2");
  read.Bind(1, FId).Bind(2, FoldName(name));
  // No row means that the value is missing or that the whole key has been deleted; the two look
  // the same to the caller.
  if (!read.Step()) return std::nullopt;
  return RegValue{static_cast<RegValueKind>(read.Int(0)), read.Text(1)};
}

void RegistryKey::WriteValue(const std::string& name, const RegValue& value) {
  Require(kKeySetValue, "write a value");
  Transaction transaction(*FDatabase, true);
  // Without this test the foreign key would refuse the row with a constraint error, and the caller
  // would not get the ENOENT that tells of a deleted key.
  if (!KeyRowExists(*FDatabase, FId)) {
    ThrowStoreError(FDatabase->File(), "the key " + FPath + " has been deleted", ENOENT);
  }
  UpsertValue(*FDatabase, FId, name, value);
  transaction.Commit();
}

bool RegistryKey::DeleteValue(const std::string& name) {
  Require(kKeySetValue, "delete a value");
  Transaction transaction(*FDatabase, true);
  Statement remove(*FDatabase, "DELETE FROM key_values WHERE key = ?1 AND fold = ?2");
  remove.Bind(1, FId).Bind(2, FoldName(name)).Run();
  // The count belongs to the most recent change on the connection, so it must be taken before
  // another statement modifies anything.
  bool removed = FDatabase->Changes() > 0;
  transaction.Commit();
  return removed;
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
  Require(kKeyEnumerateSubKeys, "list the sub-keys");
  // Sorted by the folded name, so "alpha" comes before "Beta" although capitals sort first in
  // plain byte order. A deleted key gives an empty list.
  Statement list(*FDatabase, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
  list.Bind(1, FId);
  std::vector<std::string> names;
  while (list.Step()) names.push_back(list.Text(0));
  return names;
}

std::vector<std::string> RegistryKey::ValueNames() const {
  Require(kKeyQueryValue, "list the values");
  // The rowid order is the order in which the values were first written; overwriting a value does
  // not move it. This depends on key_values keeping its implicit rowid.
  Statement list(*FDatabase, "SELECT name FROM key_values WHERE key = ?1 ORDER BY rowid");
  list.Bind(1, FId);
  std::vector<std::string> names;
  while (list.Step()) names.push_back(list.Text(0));
  return names;
}

// ---------------------------------------------------------------------------
// Whole keys.

bool RegistryKeyExists(RegistryHive hive, const std::string& path) {
  // An empty path names the root, so the answer is then true as soon as the hive has an
  // initialised store.
  std::shared_ptr<HiveDatabase> database = HiveDatabase::Connect(hive, false);
  return database && Resolve(*database, kRootKeyId, "", path).has_value();
}

bool RegistryDeleteKey(RegistryHive hive, const std::string& path) {
  // Tested first because connecting for writing would create a store just to find nothing in it.
  if (!HiveFileExists(RegistryHiveFile(hive))) return false;
  std::shared_ptr<HiveDatabase> database = HiveDatabase::Connect(hive, true);
  Transaction transaction(*database, true);
  auto found = Resolve(*database, kRootKeyId, "", path);
  // An empty path resolves to the root row, which must stay because lookups start from it.
  // Returning here rolls the transaction back.
  if (!found || found->Id == kRootKeyId) return false;
  // The sub-keys and values go with it through the cascading references.
  Statement remove(*database, "DELETE FROM keys WHERE id = ?1");
  remove.Bind(1, found->Id).Run();
  transaction.Commit();
  return true;
}

namespace {

// A key read into memory: its values and sub-keys.
struct KeySnapshot {
  // Left empty for the top key of a copy, whose name comes from the destination path instead.
  std::string Name;
  std::vector<std::pair<std::string, RegValue>> Values;
  std::vector<KeySnapshot> SubKeys;
};

KeySnapshot ReadSnapshot(const HiveDatabase& database, int64_t id, const std::string& name) {
  KeySnapshot snapshot{name, {}, {}};
  // Reading in rowid order lets WriteSnapshot insert the values in the same order, so ValueNames
  // lists them alike in a fresh copy.
  Statement values(database,
                   "SELECT name, kind, data FROM key_values WHERE key = ?1 ORDER BY rowid");
  values.Bind(1, id);
  while (values.Step()) {
    snapshot.Values.emplace_back(
        values.Text(0), RegValue{static_cast<RegValueKind>(values.Int(1)), values.Text(2)});
  }
  // The children are gathered completely before the recursion, so this list is not still being
  // stepped while deeper levels run their own statements.
  std::vector<std::pair<int64_t, std::string>> children;
  Statement subKeys(database, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold");
  subKeys.Bind(1, id);
  while (subKeys.Step()) children.emplace_back(subKeys.Int(0), subKeys.Text(1));
  for (const auto& [childId, childName] : children) {
    snapshot.SubKeys.push_back(ReadSnapshot(database, childId, childName));
  }
  return snapshot;
}

// Merges into whatever is there: values with the same folded name are overwritten, existing
// sub-keys are reused, and other content stays. The caller must hold a write transaction, as
// CreatePath requires.
void WriteSnapshot(const HiveDatabase& database, int64_t id, const std::string& path,
                   const KeySnapshot& snapshot) {
  for (const auto& [name, value] : snapshot.Values) UpsertValue(database, id, name, value);
  for (const KeySnapshot& child : snapshot.SubKeys) {
    ResolvedKey created = CreatePath(database, id, path, child.Name);
    WriteSnapshot(database, created.Id, created.Path, child);
  }
}

}  // namespace

// Copies the contents of the source into the key named by `toPath`: copying "A" to "X\Y" puts the
// values of "A" directly in "Y". Returns false when the source does not exist.
bool RegistryCopyTree(RegistryHive fromHive, const std::string& fromPath, RegistryHive toHive,
                      const std::string& toPath) {
  KeySnapshot snapshot;
  std::shared_ptr<HiveDatabase> target;
  // Declared after `target` so that it is destroyed first; a rollback still needs the open
  // connection.
  std::unique_ptr<Transaction> write;
  if (fromHive == toHive) {
    // Read and write under one write transaction: nobody changes the source
    // between the snapshot and the copy.
    if (!HiveFileExists(RegistryHiveFile(fromHive))) return false;
    target = HiveDatabase::Connect(toHive, true);
    write = std::make_unique<Transaction>(*target, true);
    auto source = Resolve(*target, kRootKeyId, "", fromPath);
    if (!source) return false;
    // The source is entirely in memory before anything is written, so copying "A" to "A\B" ends
    // and does not pick up its own output.
    snapshot = ReadSnapshot(*target, source->Id, "");
  } else {
    std::shared_ptr<HiveDatabase> sourceDatabase = HiveDatabase::Connect(fromHive, false);
    if (!sourceDatabase) return false;
    {
      // One read transaction gives the many queries of the snapshot the same state of the source.
      // It ends with this block, before the target's write lock is taken.
      Transaction read(*sourceDatabase, false);
      auto source = Resolve(*sourceDatabase, kRootKeyId, "", fromPath);
      if (!source) return false;
      snapshot = ReadSnapshot(*sourceDatabase, source->Id, "");
    }
    // Connected only once the source has been read, so a missing source does not leave a newly
    // created target store behind.
    target = HiveDatabase::Connect(toHive, true);
    write = std::make_unique<Transaction>(*target, true);
  }
  ResolvedKey destination = CreatePath(*target, kRootKeyId, "", toPath);
  WriteSnapshot(*target, destination.Id, destination.Path, snapshot);
  write->Commit();
  return true;
}

}  // namespace platform

// ---------------------------------------------------------------------------
// A damaged store.

namespace platform {
namespace {

// The verdict of SQLite on a store file: true when it is sound.
bool StoreIsSound(const std::string& file) {
  // Uses the plain SQLite calls because it must tell damage from other failures. Only damage
  // answers false; a busy or unreadable store throws, so that a healthy file is not set aside by
  // mistake.
  sqlite3* db = nullptr;
  const int mode = access(file.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(file.c_str(), &db, mode | SQLITE_OPEN_FULLMUTEX, nullptr);
  // sqlite3_open_v2 usually hands back a connection even when it fails, so the guard takes it
  // before the result is examined.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, sqlite3_close_v2);
  auto damaged = [](int code) {
    code &= 0xFF;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
  };
  if (rc != SQLITE_OK) {
    if (damaged(rc)) return false;
    ThrowStoreError(file, "open", ErrnoOfSqlite(rc));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_stmt* statement = nullptr;
  // Opening reads little of the file, so a file that is no database often shows up only here or in
  // the step below.
  rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
  bool sound = true;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      // A sound store gives the single row "ok"; otherwise the first row already describes a
      // problem, so one row decides.
      sound = text != nullptr && std::string(reinterpret_cast<const char*>(text)) == "ok";
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    if (damaged(rc)) return false;
    ThrowStoreError(file, sqlite3_errstr(rc), ErrnoOfSqlite(rc));
  }
  return sound;
}

}  // namespace

// Returns the new path of the moved store, or nothing when the store is missing or sound.
// Afterwards the hive counts as empty until the next connection for writing creates a fresh file.
std::optional<std::string> SetAsideDamagedRegistryStore(RegistryHive hive) {
  const std::string file = RegistryHiveFile(hive);
  if (!HiveFileExists(file) || StoreIsSound(file)) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string moved = file + ".damaged-" + stamp;
  // rename would replace an existing file, so a second store set aside within the same second gets
  // "-2" after its stamp, the next "-3".
  for (int n = 2; HiveFileExists(moved); ++n) {
    moved = file + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  if (rename(file.c_str(), moved.c_str()) != 0) ThrowOSError(file, moved, errno);
  // The journal files belong to the moved store; a new store starts without.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    // Each journal keeps its suffix behind the new name, where SQLite looks for it. The "-wal"
    // file can hold commits that have not reached the main file yet.
    std::string companion = file + suffix;
    if (HiveFileExists(companion)) rename(companion.c_str(), (moved + suffix).c_str());
  }
  return moved;
}

}  // namespace platform
