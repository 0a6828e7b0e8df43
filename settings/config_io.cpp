#include "settings/config_io.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "player_api/exceptions.h"
#include "player_api/guid.h"
#include "settings/settings.h"

// The host's reader is used through `read` alone: it reports the end of the
// stream by a short count, so no host error has to travel through the
// component's frames (see client_entry). Every truncation below is raised here.

namespace {

// Reads until `n` bytes arrived or the stream gave nothing more; returns the bytes read.
std::size_t read_up_to(config_reader& reader, void* bytes, std::size_t n, abort_callback& abort) {
    auto* p = static_cast<std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = reader.read(p + done, n - done, abort);
        if (got == 0) break;
        done += std::min(got, n - done);
    }
    return done;
}

void read_all(config_reader& reader, void* bytes, std::size_t n, abort_callback& abort) {
    if (read_up_to(reader, bytes, n, abort) != n) throw exception_io_data_truncation();
}

void skip_all(config_reader& reader, std::size_t n, abort_callback& abort) {
    std::uint8_t scratch[256];
    while (n) {
        const std::size_t take = std::min(n, sizeof scratch);
        read_all(reader, scratch, take, abort);
        n -= take;
    }
}

// One record's value: the setting sees only the record's `size` bytes.
class limited_reader final : public config_reader {
public:
    limited_reader(config_reader& inner, std::size_t size) : inner_(inner), left_(size) {}

    std::size_t read(void* bytes, std::size_t n, abort_callback& abort) override {
        const std::size_t got = read_up_to(inner_, bytes, std::min(n, left_), abort);
        left_ -= got;
        return got;
    }
    void read_exact(void* bytes, std::size_t n, abort_callback& abort) override {
        if (n > left_ || read(bytes, n, abort) != n) throw exception_io_data_truncation();
    }
    void skip(std::size_t n, abort_callback& abort) override {
        if (n > left_) throw exception_io_data_truncation();
        skip_all(inner_, n, abort);
        left_ -= n;
    }

    /// Passes over whatever the setting left unread of the record.
    void skip_rest(abort_callback& abort) { skip(left_, abort); }

private:
    config_reader& inner_;
    std::size_t left_;
};

// Collects one setting's stored form.
class scratch_writer final : public config_writer {
public:
    void write(const void* bytes, std::size_t n, abort_callback&) override {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Counts the bytes taken from the stream, so a load can tell where it stopped.
class counting_reader final : public config_reader {
public:
    explicit counting_reader(config_reader& inner) : inner_(inner) {}

    std::size_t read(void* bytes, std::size_t n, abort_callback& abort) override {
        const std::size_t got = inner_.read(bytes, n, abort);
        count_ += std::min(got, n);
        return got;
    }
    void read_exact(void* bytes, std::size_t n, abort_callback& abort) override { read_all(*this, bytes, n, abort); }
    void skip(std::size_t n, abort_callback& abort) override { skip_all(*this, n, abort); }

    /// Bytes read so far.
    std::size_t count() const { return count_; }

private:
    config_reader& inner_;
    std::size_t count_ = 0;
};

cfg_var* find_setting(const guid& id) {
    for (cfg_var* var = first_setting(); var; var = var->next())
        if (var->get_guid() == id) return var;
    return nullptr;
}

}  // namespace

void save_config(config_writer& writer, abort_callback& abort) {
    for (cfg_var* var = first_setting(); var; var = var->next()) {
        scratch_writer value;
        var->save_value(value, abort);
        std::uint8_t id[16];
        guid_to_bytes(var->get_guid(), id);
        const auto size = static_cast<std::uint32_t>(value.bytes().size());
        const std::uint8_t size_bytes[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                            static_cast<std::uint8_t>(size >> 16),
                                            static_cast<std::uint8_t>(size >> 24)};
        writer.write(id, sizeof id, abort);
        writer.write(size_bytes, sizeof size_bytes, abort);
        if (size) writer.write(value.bytes().data(), size, abort);
    }
}

void load_config(config_reader& stream, abort_callback& abort, config_load_report* report) {
    counting_reader reader(stream);
    config_load_report seen;
    // Whatever ends the load, the report says where.
    struct report_on_exit {
        config_load_report*& out;
        config_load_report& seen;
        counting_reader& reader;
        ~report_on_exit() {
            seen.bytes_read = reader.count();
            if (out) *out = seen;
        }
    } on_exit{report, seen, reader};
    for (;;) {
        const std::size_t start = reader.count();
        seen.cut_short = true;
        seen.cut_record_at = start;
        seen.cut_record_index = seen.records + 1;
        std::uint8_t id[16];
        const std::size_t id_bytes = read_up_to(reader, id, sizeof id, abort);
        if (id_bytes < sizeof id) {
            seen.cut_short = id_bytes > 0;
            return;
        }
        std::uint8_t size_bytes[4];
        read_all(reader, size_bytes, sizeof size_bytes, abort);
        const std::uint32_t size = std::uint32_t{size_bytes[0]} | std::uint32_t{size_bytes[1]} << 8 |
                                   std::uint32_t{size_bytes[2]} << 16 | std::uint32_t{size_bytes[3]} << 24;
        cfg_var* var = find_setting(guid_from_bytes(id));
        if (!var) {
            skip_all(reader, size, abort);
        } else {
            limited_reader value(reader, size);
            try {
                var->load_value(value, abort);
            } catch (const exception_io_data&) {
                // A short or unreadable value: the setting keeps what it had.
            }
            value.skip_rest(abort);
        }
        ++seen.records;
    }
}
