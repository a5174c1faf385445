#include "skin/skin_archive.h"

#include <zip.h>

struct SkinArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive != nullptr) {
            zip_discard(archive);
        }
    }
};

SkinArchive::SkinArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

SkinArchive::~SkinArchive() = default;

std::unique_ptr<SkinArchive> SkinArchive::Open(std::string_view bytes, std::string& failure) {
    if (bytes.empty()) {
        failure = "the skin archive is empty";
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        failure = std::string("the skin archive cannot be read: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    auto handle = std::make_unique<Handle>();
    handle->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (handle->archive == nullptr) {
        failure = std::string("the skin archive is damaged: ") + zip_error_strerror(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_fini(&error);
    return std::unique_ptr<SkinArchive>(new SkinArchive(std::move(handle)));
}

bool SkinArchive::Contains(std::string_view name) const {
    return zip_name_locate(handle_->archive, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::string> SkinArchive::Read(std::string_view name, std::string& error) const {
    const std::string entry(name);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(handle_->archive, entry.c_str(), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        error = "the skin archive has no entry " + entry;
        return std::nullopt;
    }
    if (stat.size > kMaxEntryBytes) {
        error =
            "the skin archive's entry " + entry + " is too large: " + std::to_string(stat.size) + " bytes";
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(handle_->archive, stat.index, 0);
    if (file == nullptr) {
        error = "the skin archive's entry " + entry + " cannot be opened: " + zip_strerror(handle_->archive);
        return std::nullopt;
    }
    // One byte more than announced, so that an entry longer than its header says is noticed.
    std::string bytes(static_cast<std::size_t>(stat.size) + 1, '\0');
    std::size_t filled = 0;
    bool failed = false;
    while (filled < bytes.size()) {
        const zip_int64_t got = zip_fread(file, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string reason = failed ? zip_file_strerror(file) : std::string();
    zip_fclose(file);
    if (failed || filled != stat.size) {
        error = "the skin archive's entry " + entry +
                " is damaged: " + (failed ? reason : std::string("its size differs from its header"));
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

std::vector<std::string> SkinArchive::Names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(handle_->archive, static_cast<zip_uint64_t>(i), 0)) {
            names.emplace_back(name);
        }
    }
    return names;
}
