#pragma once
// A reference-counted wide (UTF-16) string that crosses the line between the
// program and its plug-ins: one pointer to a block holding the count, the
// length and the characters. Copies share the block; the last one frees it.
// Both sides use the same C library, so either may free what the other made.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

class ZWideString
{
public:
    ZWideString() noexcept = default;
    ZWideString(const char16_t* text, std::int32_t length) { Assign(text, length); }
    ZWideString(std::u16string_view text) { Assign(text.data(), std::int32_t(text.size())); }
    ZWideString(const char16_t* text) : ZWideString(std::u16string_view(text ? text : u"")) {}
    ZWideString(const ZWideString& other) noexcept : FBlock(other.FBlock)
    {
        if (FBlock)
            FBlock->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    ZWideString(ZWideString&& other) noexcept : FBlock(other.FBlock) { other.FBlock = nullptr; }
    ZWideString& operator=(const ZWideString& other) noexcept
    {
        ZWideString copy(other);
        Swap(copy);
        return *this;
    }
    ZWideString& operator=(ZWideString&& other) noexcept
    {
        ZWideString taken(static_cast<ZWideString&&>(other));
        Swap(taken);
        return *this;
    }
    ~ZWideString() { Drop(); }

    const char16_t* Data() const noexcept { return FBlock ? FBlock->Chars() : u""; }
    std::int32_t Length() const noexcept { return FBlock ? FBlock->Length : 0; }
    bool IsEmpty() const noexcept { return Length() == 0; }
    std::u16string_view View() const noexcept { return {Data(), std::size_t(Length())}; }
    std::u16string ToStdString() const { return std::u16string(View()); }
    void Clear() noexcept { Drop(); }
    void Swap(ZWideString& other) noexcept
    {
        Block* b = FBlock;
        FBlock = other.FBlock;
        other.FBlock = b;
    }
    friend bool operator==(const ZWideString& a, const ZWideString& b) noexcept { return a.View() == b.View(); }

private:
    struct Block
    {
        std::atomic<std::int32_t> Refs;
        std::int32_t Length;
        char16_t* Chars() noexcept { return reinterpret_cast<char16_t*>(this + 1); }
    };

    void Assign(const char16_t* text, std::int32_t length)
    {
        if (!text || length <= 0)
            return;
        const std::size_t bytes = sizeof(Block) + (std::size_t(length) + 1) * sizeof(char16_t);
        void* memory = std::malloc(bytes);
        if (!memory)
            throw std::bad_alloc();
        FBlock = new (memory) Block{{1}, length};
        std::memcpy(FBlock->Chars(), text, std::size_t(length) * sizeof(char16_t));
        FBlock->Chars()[length] = u'\0';
    }
    void Drop() noexcept
    {
        if (FBlock && FBlock->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            FBlock->~Block();
            std::free(FBlock);
        }
        FBlock = nullptr;
    }

    Block* FBlock = nullptr;
};
