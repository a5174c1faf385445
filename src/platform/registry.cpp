#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/case_fold.h"
#include "platform/folder_roots.h"
#include "platform/folders.h"

namespace {

// Long enough for another instance to finish any write of ours (they are a few rows each), short
// enough that a stuck peer cannot hold the installer for long.
constexpr int kBusyTimeoutMs = 10'000;

// The hive's views, as names of the top-level rows. HKCU has one view.
constexpr char16_t kView32[] = u"32";
constexpr char16_t kView64[] = u"64";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"  // 0 for the root of a view
    "  name TEXT NOT NULL,"       // as first created
    "  folded TEXT NOT NULL,"     // upper-cased, for comparisons without case
    "  UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"  // RegistryValueType
    "  data NOT NULL,"          // String: UTF-16LE units without terminator; Dword: integer
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;";

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        if (::sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { ::sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ready() const { return statement_ != nullptr; }
    void Bind(int index, std::int64_t value) { ::sqlite3_bind_int64(statement_, index, value); }
    void Bind(int index, std::u16string_view text) {
        ::sqlite3_bind_text16(statement_, index, text.data(), static_cast<int>(text.size() * 2),
                              SQLITE_TRANSIENT);
    }
    void BindBlob(int index, const std::string& bytes) {
        ::sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT);
    }
    // SQLITE_ROW, SQLITE_DONE or an error; an unprepared statement gives SQLITE_ERROR.
    int Step() { return statement_ != nullptr ? ::sqlite3_step(statement_) : SQLITE_ERROR; }
    std::int64_t Int(int column) const { return ::sqlite3_column_int64(statement_, column); }
    std::u16string Text(int column) const {
        const auto* text = static_cast<const char16_t*>(::sqlite3_column_text16(statement_, column));
        const int bytes = ::sqlite3_column_bytes16(statement_, column);
        return text != nullptr ? std::u16string(text, static_cast<std::size_t>(bytes) / 2) : std::u16string();
    }
    std::string Blob(int column) const {
        const auto* data = static_cast<const char*>(::sqlite3_column_blob(statement_, column));
        const int bytes = ::sqlite3_column_bytes(statement_, column);
        return data != nullptr ? std::string(data, static_cast<std::size_t>(bytes)) : std::string();
    }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

bool Execute(sqlite3* db, const char* sql) {
    return ::sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A write transaction that takes the store's write lock up front, so that a busy store makes it wait
// (up to the busy timeout) instead of failing at once on a lock upgrade.
class WriteTransaction {
  public:
    explicit WriteTransaction(sqlite3* db) : db_(db), open_(Execute(db, "BEGIN IMMEDIATE")) {}
    ~WriteTransaction() {
        if (open_) {
            Execute(db_, "ROLLBACK");
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    bool Open() const { return open_; }
    bool Commit() {
        if (!open_ || !Execute(db_, "COMMIT")) {
            return false;
        }
        open_ = false;
        return true;
    }

  private:
    sqlite3* db_;
    bool open_;
};

std::string ToLittleEndianBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string FromLittleEndianBytes(const std::string& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
}

std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
    std::vector<std::u16string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            names.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

enum class Health { Good, Corrupt, Unavailable };

Health CheckHealth(sqlite3* db) {
    Statement check(db, "PRAGMA quick_check");
    int rc = check.Ready() ? check.Step() : ::sqlite3_errcode(db);
    if (rc == SQLITE_ROW) {
        return check.Text(0) == u"ok" ? Health::Good : Health::Corrupt;
    }
    rc &= 0xFF;
    return (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) ? Health::Corrupt : Health::Unavailable;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps a damaged store (and any journal of it) beside the live name for inspection; the live name is
// then free for a new, empty store. Done only when the name still holds the file found damaged, so that
// a store another process has just made in its place is never moved away.
bool MoveAside(const std::string& path, const struct stat& damaged) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !SameFile(now, damaged)) {
        return false;
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        (void)std::rename((path + suffix).c_str(), (path + ".corrupt" + suffix).c_str());
    }
    return std::rename(path.c_str(), (path + ".corrupt").c_str()) == 0;
}

}  // namespace

// One open store file. Each key holds its own, so keys can be used from different threads and the
// store can be written by other processes between two calls.
class RegistryConnection {
  public:
    static std::shared_ptr<RegistryConnection> Open(const std::string& path, bool create, unsigned fileMode,
                                                    unsigned folderMode, bool retried = false) {
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        if (existed && !S_ISREG(before.st_mode)) {
            return nullptr;  // a symlink or anything else in the store's place is never used
        }
        if (!existed && !create) {
            return nullptr;
        }
        if (!existed) {
            const auto slash = path.rfind('/');
            if (slash == std::string::npos || !CreateFolderTreeWithMode(path.substr(0, slash), folderMode)) {
                return nullptr;
            }
        }
        auto connection = std::shared_ptr<RegistryConnection>(new RegistryConnection());
        const int baseFlags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
        int rc =
            ::sqlite3_open_v2(path.c_str(), &connection->db_,
                              baseFlags | SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
        if (rc != SQLITE_OK && !create) {
            // A reader without write access to the machine's store still sees its values.
            ::sqlite3_close_v2(connection->db_);
            connection->db_ = nullptr;
            rc = ::sqlite3_open_v2(path.c_str(), &connection->db_, baseFlags | SQLITE_OPEN_READONLY, nullptr);
        }
        if (rc != SQLITE_OK) {
            return nullptr;
        }
        ::sqlite3_busy_timeout(connection->db_, kBusyTimeoutMs);
        ::sqlite3_extended_result_codes(connection->db_, 1);

        switch (CheckHealth(connection->db_)) {
            case Health::Good:
                break;
            case Health::Unavailable:
                return nullptr;
            case Health::Corrupt: {
                // A damaged store is treated as missing: it never stops the installer. Writers start a
                // new one; the damaged file is kept beside it.
                connection.reset();
                const bool moved = existed && MoveAside(path, before);
                if (!create || retried || !moved) {
                    return nullptr;
                }
                return Open(path, create, fileMode, folderMode, true);
            }
        }
        if (!existed) {
            ::chmod(path.c_str(), static_cast<mode_t>(fileMode));
            GiveToDesktopUser(path);
        }
        return connection;
    }

    ~RegistryConnection() { ::sqlite3_close_v2(db_); }
    RegistryConnection(const RegistryConnection&) = delete;
    RegistryConnection& operator=(const RegistryConnection&) = delete;

    sqlite3* Db() const { return db_; }

  private:
    RegistryConnection() = default;
    sqlite3* db_ = nullptr;
};

namespace {

std::optional<std::int64_t> FindChild(sqlite3* db, std::int64_t parent, const std::u16string& folded) {
    Statement find(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    find.Bind(1, parent);
    find.Bind(2, folded);
    if (find.Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return find.Int(0);
}

std::optional<std::int64_t> FindOrCreateChild(sqlite3* db, std::int64_t parent, const std::u16string& name) {
    const std::u16string folded = UpperCase(name);
    Statement insert(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3) ON CONFLICT DO NOTHING");
    insert.Bind(1, parent);
    insert.Bind(2, name);
    insert.Bind(3, folded);
    if (insert.Step() != SQLITE_DONE) {
        return std::nullopt;
    }
    return FindChild(db, parent, folded);
}

}  // namespace

std::string RegistryStorePath(RegistryHive hive) {
    if (hive == RegistryHive::LocalMachine) {
        return MachineDataRoot() + "kiv/registry.db";
    }
    const std::string data = DesktopUserDataFolder();
    return data.empty() ? std::string() : data + "/kiv/registry.db";
}

std::optional<RegistryKey> RegistryKey::Open(RegistryHive hive, RegistryView view, std::u16string_view path,
                                             bool create) {
    const std::string store = RegistryStorePath(hive);
    if (store.empty()) {
        return std::nullopt;
    }
    // The machine's store is readable by every user; a user's own store is private to them.
    const bool machine = hive == RegistryHive::LocalMachine;
    auto connection = RegistryConnection::Open(store, create, machine ? 0644 : 0600, machine ? 0755 : 0700);
    if (!connection) {
        return std::nullopt;
    }
    sqlite3* db = connection->Db();
    const std::u16string root = (machine && view == RegistryView::Bits32) ? kView32 : kView64;
    const auto names = SplitKeyPath(path);

    std::optional<std::int64_t> id;
    if (create) {
        WriteTransaction transaction(db);
        if (!transaction.Open() || !Execute(db, kSchema)) {
            return std::nullopt;
        }
        id = FindOrCreateChild(db, 0, root);
        for (std::size_t i = 0; id && i < names.size(); ++i) {
            id = FindOrCreateChild(db, *id, names[i]);
        }
        if (!id || !transaction.Commit()) {
            return std::nullopt;
        }
    } else {
        id = FindChild(db, 0, root);
        for (std::size_t i = 0; id && i < names.size(); ++i) {
            id = FindChild(db, *id, UpperCase(names[i]));
        }
        if (!id) {
            return std::nullopt;
        }
    }
    return RegistryKey(std::move(connection), *id);
}

std::optional<RegistryKey> RegistryKey::OpenSubKey(std::u16string_view path) const {
    std::optional<std::int64_t> id = id_;
    for (const auto& name : SplitKeyPath(path)) {
        id = FindChild(connection_->Db(), *id, UpperCase(name));
        if (!id) {
            return std::nullopt;
        }
    }
    return RegistryKey(connection_, *id);
}

RegistryKey::RegistryKey(std::shared_ptr<RegistryConnection> connection, std::int64_t id)
    : connection_(std::move(connection)), id_(id) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<std::u16string> RegistryKey::ReadString(std::u16string_view name, std::size_t maxBytes) const {
    Statement read(connection_->Db(), "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
    read.Bind(1, id_);
    read.Bind(2, UpperCase(name));
    if (read.Step() != SQLITE_ROW || read.Int(0) != static_cast<std::int64_t>(RegistryValueType::String)) {
        return std::nullopt;
    }
    std::u16string text = FromLittleEndianBytes(read.Blob(1));
    // The reader's buffer must hold the text and its terminating zero, or the value is not read.
    if (text.size() * 2 + 2 > maxBytes) {
        return std::nullopt;
    }
    const auto zero = text.find(u'\0');
    if (zero != std::u16string::npos) {
        text.resize(zero);
    }
    return text;
}

std::optional<std::uint32_t> RegistryKey::ReadDword(std::u16string_view name) const {
    Statement read(connection_->Db(), "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
    read.Bind(1, id_);
    read.Bind(2, UpperCase(name));
    if (read.Step() != SQLITE_ROW || read.Int(0) != static_cast<std::int64_t>(RegistryValueType::Dword)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(read.Int(1));
}

std::optional<RegistryValueType> RegistryKey::TypeOf(std::u16string_view name) const {
    Statement read(connection_->Db(), "SELECT type FROM vals WHERE key = ?1 AND folded = ?2");
    read.Bind(1, id_);
    read.Bind(2, UpperCase(name));
    if (read.Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return static_cast<RegistryValueType>(read.Int(0));
}

namespace {

constexpr const char* kUpsertValue =
    "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";

// Sets a value of either type in one write transaction; bindData binds the data column (5).
template <typename BindData>
bool UpsertValue(sqlite3* db, std::int64_t key, std::u16string_view name, RegistryValueType type,
                 BindData bindData) {
    WriteTransaction transaction(db);
    Statement write(db, kUpsertValue);
    write.Bind(1, key);
    write.Bind(2, name);
    write.Bind(3, UpperCase(name));
    write.Bind(4, static_cast<std::int64_t>(type));
    bindData(write);
    return transaction.Open() && write.Step() == SQLITE_DONE && transaction.Commit();
}

}  // namespace

bool RegistryKey::WriteString(std::u16string_view name, std::u16string_view value) {
    return UpsertValue(connection_->Db(), id_, name, RegistryValueType::String,
                       [&](Statement& write) { write.BindBlob(5, ToLittleEndianBytes(value)); });
}

bool RegistryKey::WriteDword(std::u16string_view name, std::uint32_t value) {
    return UpsertValue(connection_->Db(), id_, name, RegistryValueType::Dword,
                       [&](Statement& write) { write.Bind(5, static_cast<std::int64_t>(value)); });
}

bool RegistryKey::DeleteValue(std::u16string_view name) {
    sqlite3* db = connection_->Db();
    WriteTransaction transaction(db);
    Statement remove(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    remove.Bind(1, id_);
    remove.Bind(2, UpperCase(name));
    return transaction.Open() && remove.Step() == SQLITE_DONE && ::sqlite3_changes(db) > 0 &&
           transaction.Commit();
}

std::vector<std::u16string> RegistryKey::SubKeys() const {
    std::vector<std::u16string> names;
    Statement list(connection_->Db(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded, name");
    list.Bind(1, id_);
    while (list.Step() == SQLITE_ROW) {
        names.push_back(list.Text(0));
    }
    return names;
}
