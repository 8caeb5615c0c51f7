/*
 * Implements TzByteList over a std::vector that always holds exactly FCount bytes, while FCapacity
 * is a separate figure that Grow advances in small steps and MaxListSize bounds. Every indexed
 * access goes through CheckIndex, which raises EzByteListError through IndexError and Error, so an
 * index out of range never reaches the vector. Move is built from Get, Delete and Insert, and
 * CopyByteList rebuilds the list through Clear and Add.
 */
#include "link/Ztlists.h"

#include <algorithm>
#include <utility>

#include "support/Language.h"

namespace krt {

void TzByteList::Error(const std::string& Routine, const std::string& Msg) const
{
    throw EzByteListError(Translate("Error :") + Msg + '\r' + Translate("in rtn: ") + Routine);
}

void TzByteList::IndexError(const std::string& Routine, int32_t Index, int32_t Count) const
{
    Error(Routine, Translate("TzByteList: Index out of bounds") + '\r' + Translate(" Index :") + std::to_string(Index) +
                       Translate(" Count :") + std::to_string(Count));
}

void TzByteList::Grow()
{
    // Starting from an empty list, successive Adds step the capacity figure through 0, 4, 8, 16,
    // 32, 48 and so on.
    int32_t delta = 4;
    if (FCapacity > 8)
        delta = 16;
    else if (FCapacity > 4)
        delta = 8;
    SetCapacity(FCapacity + delta);
}

void TzByteList::SetCapacity(int32_t NewCapacity)
{
    if (NewCapacity < FCount || NewCapacity > MaxListSize)
        IndexError("SetCapacity", NewCapacity, FCount);
    FCapacity = NewCapacity;
}

void TzByteList::CheckIndex(const char* Routine, int32_t Index) const
{
    if (Index < 0 || Index >= FCount)
        IndexError(Routine, Index, FCount);
}

void TzByteList::GrowWhenFull()
{
    if (FCount == FCapacity)
        Grow();
}

int32_t TzByteList::Add(uint8_t Item)
{
    GrowWhenFull();
    FList.push_back(Item);
    // Post-increment, so the returned index is the new byte's position: 0 for the first Add.
    return FCount++;
}

void TzByteList::AddStr(std::string_view S)
{
    for (char c : S)
        Add(static_cast<uint8_t>(c));
}

void TzByteList::AddStr(std::u16string_view S)
{
    // U+00E9 becomes 0xE9, but U+20AC also loses its high byte and becomes 0xAC.
    for (char16_t c : S)
        Add(static_cast<uint8_t>(c & 0xFF));
}

void TzByteList::Clear()
{
    FCount = 0;
    FCapacity = 0;
    // Swapping with an empty vector frees the storage, which clear() alone would keep.
    std::vector<uint8_t>().swap(FList);
}

void TzByteList::Delete(int32_t Index)
{
    CheckIndex("Delete", Index);
    FList.erase(FList.begin() + Index);
    --FCount;
}

void TzByteList::Exchange(int32_t Index1, int32_t Index2)
{
    const auto inRange = [this](int32_t i) { return i >= 0 && i < FCount; };
    if (!inRange(Index1) || !inRange(Index2))
        Error(Translate("Exchange"), Translate("Index: ") + std::to_string(Index1) + Translate(" or ") +
                                         std::to_string(Index2) + Translate(" Count: ") + std::to_string(FCount));
    std::swap(FList[Index1], FList[Index2]);
}

uint8_t TzByteList::First() const
{
    return Get(0);
}

uint8_t TzByteList::Last() const
{
    // On an empty list this asks for index -1, so Get raises the index error instead of reading.
    return Get(FCount - 1);
}

uint8_t TzByteList::Get(int32_t Index) const
{
    CheckIndex("Get", Index);
    return FList[Index];
}

void TzByteList::Put(int32_t Index, uint8_t Item)
{
    CheckIndex("Put", Index);
    FList[Index] = Item;
}

int32_t TzByteList::IndexOf(uint8_t Item) const
{
    const auto found = std::find(FList.begin(), FList.end(), Item);
    // Only the first match counts, so Remove deletes only the first occurrence.
    return found == FList.end() ? -1 : static_cast<int32_t>(found - FList.begin());
}

void TzByteList::Insert(int32_t Index, uint8_t Item)
{
    // Index may equal FCount, which appends at the end.
    if (Index < 0 || Index > FCount)
        IndexError("Index", Index, FCount);
    GrowWhenFull();
    FList.insert(FList.begin() + Index, Item);
    ++FCount;
}

void TzByteList::Move(int32_t CurIndex, int32_t NewIndex)
{
    // Equal indices return before any check is made, even when the index lies outside the list.
    if (CurIndex == NewIndex)
        return;
    if (NewIndex < 0 || NewIndex >= FCount)
        IndexError("Move", NewIndex, FCount);
    // Get checks CurIndex. After Delete the count drops by one, but NewIndex is at most the old
    // FCount-1, which equals the new count, and Insert accepts that.
    const uint8_t item = Get(CurIndex);
    Delete(CurIndex);
    Insert(NewIndex, item);
}

int32_t TzByteList::Remove(uint8_t Item)
{
    const int32_t index = IndexOf(Item);
    if (index >= 0)
        Delete(index);
    return index;
}

void TzByteList::SetCount(int32_t NewCount)
{
    if (NewCount < 0 || NewCount > MaxListSize)
        IndexError("SetCount", NewCount, MaxListSize);
    // Shrinking keeps the capacity figure, and the bytes added by growing are zero.
    if (NewCount > FCapacity)
        SetCapacity(NewCount);
    FList.resize(NewCount, 0);
    FCount = NewCount;
}

void TzByteList::CopyByteList(const TzByteList& Bl)
{
    // Copying a list onto itself would clear it first and lose every byte.
    if (&Bl == this)
        return;
    Clear();
    // The capacity is rebuilt by Add's growth steps; it is not copied from Bl.
    for (uint8_t item : Bl.FList)
        Add(item);
}

} // namespace krt
