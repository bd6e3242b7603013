// TABSBitsArray, a growable array of bits with the rank and select queries that record
// numbers need, and TABSRecordBitmap, the set of records that pass a cursor's restrictions:
// one bit per record ordinal (storage order, or index order when built for an active
// index), stale once the table's change counter moves past the one it was built at.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace dadoveri {

// Set bits up to a sixteenth of the array's size (at least kListedMin, at most
// kListedMax) are kept as a list of their numbers: a search over an index range sets bits
// scattered over the whole table, a few in each block of 4096, and listing them costs a
// fraction of finding and filling those blocks one bit at a time. Bits set in ascending
// order keep the list sorted; bits set out of order are sorted (and repeats dropped) by
// the next query, in time linear in the list. Past the limit the list moves into blocks
// for good, until ClearAll.
//
// The bits live in blocks of 4096 that exist only while they hold a set bit, so memory
// follows the set bits: index ordinals are sparse (a path's entry numbers in a base of
// the page capacity), and a bitmap in index order may span a range far wider than the
// table. Blocks are grouped by 64 in chunks, found by number in an ordered map, so a bit
// set anywhere finds its block in a few steps. Each block and chunk keeps its set-bit
// count, so rank and n-th bit walk chunks and blocks, not words.
//
// Queries sort a list left unsorted, so one array must not be read by two threads at once
// (a cursor's bitmap is used under its dataset's lock).
class TABSBitsArray {
 public:
  TABSBitsArray() = default;
  TABSBitsArray(const TABSBitsArray& other);
  TABSBitsArray& operator=(const TABSBitsArray& other);
  TABSBitsArray(TABSBitsArray&& other) noexcept { *this = std::move(other); }
  TABSBitsArray& operator=(TABSBitsArray&& other) noexcept;

  int64_t Size() const { return size_; }
  // Grows or shrinks to `bits` bits; new bits are clear.
  void SetSize(int64_t bits);
  // "Invalid bit no = %d, number of bits = %d" for a bit outside the array.
  bool GetBit(int64_t bit) const;
  // Setting a bit beyond the end grows the array first.
  void SetBit(int64_t bit, bool value);
  void ClearAll();
  int64_t SetBitCount() const {
    sort_listed();
    return set_count_;
  }
  // The first set bit at or after `from` (at or before for the prior form); -1 when none.
  int64_t NextSetBit(int64_t from) const;
  int64_t PriorSetBit(int64_t from) const;
  // The n-th set bit, counted from 1; -1 when fewer are set.
  int64_t NthSetBit(int64_t n) const;
  // The number of set bits before `bit`.
  int64_t RankOf(int64_t bit) const;

 private:
  static constexpr int64_t kListedMin = 4096;
  static constexpr int64_t kListedMax = 262144;
  static constexpr int64_t kBlockBits = 4096;
  static constexpr int64_t kBlockWords = kBlockBits / 64;
  static constexpr int64_t kChunkBlocks = 64;
  struct Block {
    std::array<uint64_t, kBlockWords> Words{};
    int32_t Count = 0;
  };
  struct Chunk {
    std::array<std::unique_ptr<Block>, kChunkBlocks> Blocks;
    uint64_t Occupied = 0;  // bit k: Blocks[k] exists
    int64_t Count = 0;
  };
  // The block the last SetBit set a bit in: bits set in order stay in one block for a
  // while. A copy or a moved-from array starts without it.
  struct LastBlock {
    int64_t Number = -1;
    Block* Where = nullptr;
    Chunk* In = nullptr;
  };
  void check(int64_t bit, int32_t code) const;
  // Sorts the list and drops repeats, making set_count_ exact.
  void sort_listed() const {
    if (listed_sorted_ != listed_.size()) sort_listed_now();
  }
  void sort_listed_now() const;
  // The place of the first listed bit at or after `bit` (the list's size when none),
  // sorting the list first. Steps from bit to bit go one entry at a time: the place found
  // last is tried before a binary search.
  size_t listed_from(int64_t bit) const;
  // Moves the listed bits into blocks.
  void move_listed_to_blocks();
  void set_in_blocks(int64_t bit, bool value);
  // Sets a bit (not negative) of the block the last bit was set in: bits set in order stay
  // in one block for a while. False when the bit lies in another block.
  bool set_in_last_block(int64_t bit) {
    if (last_.Number != bit / kBlockBits) return false;
    const int64_t b = bit % kBlockBits;
    const uint64_t mask = uint64_t{1} << (b % 64);
    uint64_t& word = last_.Where->Words[static_cast<size_t>(b / 64)];
    if (word & mask) return true;
    word |= mask;
    ++last_.Where->Count;
    ++last_.In->Count;
    ++set_count_;
    return true;
  }
  const Block* block(int64_t number) const;
  // Clears bit `b` (known set) of the block `number` in `chunk`, freeing what it empties.
  void clear_set_bit(std::map<int64_t, Chunk>::iterator chunk, int64_t number, int64_t b);
  // While !in_blocks_ the set bits are listed_, whose first listed_sorted_ entries are
  // sorted and distinct, and set_count_ counts the list's entries, repeats included until
  // it is sorted.
  bool in_blocks_ = false;
  mutable size_t listed_sorted_ = 0;
  mutable size_t listed_hint_ = 0;  // a place listed_from found last; checked before use
  mutable std::vector<int64_t> listed_;
  std::map<int64_t, Chunk> chunks_;
  LastBlock last_;
  int64_t size_ = 0;
  mutable int64_t set_count_ = 0;
};

class TABSRecordBitmap {
 public:
  TABSBitsArray Bits;
  bool Built = false;
  bool IndexOrder = false;
  int32_t ChangeCounter = 0;

  // Clears the bits and the built flag.
  void Invalidate() {
    Bits.ClearAll();
    Built = false;
  }
  bool IsCurrent(int32_t table_change_counter) const { return Built && ChangeCounter == table_change_counter; }
};

}  // namespace dadoveri
