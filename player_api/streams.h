#pragma once
// The host's small stream and text objects handed to component operations.

#include <cstddef>

/// The signal a long host call may poll to stop early; the component never consults it.
class abort_callback {
public:
    /// True once the caller wants the operation to stop.
    virtual bool is_aborting() const = 0;

protected:
    ~abort_callback() = default;
};

/// An abort signal that is never raised.
class abort_callback_dummy final : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

/// The host's text receiver.
class string_base {
public:
    /// Replaces the text by `length` bytes of `text`; all-ones means up to the NUL.
    virtual void set_text(const char* text, std::size_t length) = 0;

protected:
    ~string_base() = default;
};

/// All-ones length: "up to the terminating NUL".
inline constexpr std::size_t text_to_nul = static_cast<std::size_t>(-1);

/// A stream that stored settings are written to.
class config_writer {
public:
    /// Writes `n` bytes; raises an `exception_io` on failure.
    virtual void write(const void* bytes, std::size_t n, abort_callback& abort) = 0;

protected:
    ~config_writer() = default;
};

/// A stream that stored settings are read from.
class config_reader {
public:
    /// Reads up to `n` bytes and returns how many it read; fewer only at the end.
    virtual std::size_t read(void* bytes, std::size_t n, abort_callback& abort) = 0;
    /// Reads exactly `n` bytes or raises `exception_io_data_truncation`.
    virtual void read_exact(void* bytes, std::size_t n, abort_callback& abort) = 0;
    /// Skips `n` bytes or raises `exception_io_data_truncation` when fewer remain.
    virtual void skip(std::size_t n, abort_callback& abort) = 0;

protected:
    ~config_reader() = default;
};
