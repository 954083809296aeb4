// The byte streams the cipher component encrypts and decrypts (EncStream, DecStream):
// a small seekable stream interface and an in-memory implementation of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class TCipherStream {
public:
    virtual ~TCipherStream() = default;
    virtual int64_t Size() const = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t position) = 0;
    // Reads up to count bytes at the position and moves past them; returns the bytes read.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes count bytes at the position (growing the stream as needed); returns the bytes written.
    virtual size_t Write(const void* buffer, size_t count) = 0;
};

class TMemoryCipherStream : public TCipherStream {
public:
    TMemoryCipherStream() = default;
    explicit TMemoryCipherStream(std::vector<uint8_t> data) : Data(std::move(data)) {}

    int64_t Size() const override { return int64_t(Data.size()); }
    int64_t Position() const override { return Pos; }
    void SetPosition(int64_t position) override { Pos = position < 0 ? 0 : position; }
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;

    std::vector<uint8_t> Data;

private:
    int64_t Pos = 0;
};
