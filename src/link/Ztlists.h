#pragma once
// TzByteList: the growable byte list that carries every frame, command header
// and reply payload of the device link.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/Dtuconst.h"

namespace krt {

class TzByteList {
public:
    // The largest count and capacity the list accepts.
    static constexpr int32_t MaxListSize = 0x7FFFFFF;

    TzByteList() = default;
    virtual ~TzByteList() = default;
    TzByteList(const TzByteList&) = default;
    TzByteList& operator=(const TzByteList&) = default;
    TzByteList(TzByteList&&) = default;
    TzByteList& operator=(TzByteList&&) = default;

    // Appends Item; returns its index.
    int32_t Add(uint8_t Item);
    // One byte per character, in order: the bytes of S as they are.
    void AddStr(std::string_view S);
    // One byte per character: the low 8 bits of each character code.
    void AddStr(std::u16string_view S);
    // Count and capacity back to 0; the storage is released.
    void Clear();
    void Delete(int32_t Index);
    void Exchange(int32_t Index1, int32_t Index2);
    uint8_t First() const;
    uint8_t Last() const;
    uint8_t Get(int32_t Index) const;
    void Put(int32_t Index, uint8_t Item);
    int32_t IndexOf(uint8_t Item) const;
    void Insert(int32_t Index, uint8_t Item);
    void Move(int32_t CurIndex, int32_t NewIndex);
    int32_t Remove(uint8_t Item);
    void SetCount(int32_t NewCount);
    void CopyByteList(const TzByteList& Bl);

    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    uint8_t operator[](int32_t Index) const { return Get(Index); }
    // The bytes in use, for reading in bulk (valid until the next change).
    std::span<const uint8_t> Bytes() const { return {FList.data(), static_cast<size_t>(FCount)}; }
    // The bytes in use as a string, one character per byte.
    std::string ToStr() const { return {FList.begin(), FList.end()}; }

protected:
    // Raises EzByteListError: "Error :" + Msg + CR + "in rtn: " + Routine.
    [[noreturn]] void Error(const std::string& Routine, const std::string& Msg) const;
    [[noreturn]] void IndexError(const std::string& Routine, int32_t Index, int32_t Count) const;
    // Adds 16 to the capacity above 8, 8 above 4, else 4.
    virtual void Grow();
    // Sets the capacity to exactly NewCapacity (Count..MaxListSize).
    void SetCapacity(int32_t NewCapacity);

private:
    void CheckIndex(const char* Routine, int32_t Index) const;
    void GrowWhenFull();

    // FList holds exactly FCount bytes. FCapacity is the list's own capacity
    // figure, which follows the small-step growth rule; the vector behind it
    // grows geometrically, so filling a large frame byte by byte stays linear.
    std::vector<uint8_t> FList;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
};

} // namespace krt
