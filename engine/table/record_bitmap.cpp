#include "engine/table/record_bitmap.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/base/engine_error.h"

namespace dadoveri {

namespace {

// The lowest set bit at or after `from` within one block's words; -1 when none.
int64_t next_in_block(const std::array<uint64_t, 64>& words, int64_t from) {
  size_t w = static_cast<size_t>(from / 64);
  uint64_t word = words[w] & (~uint64_t{0} << (from % 64));
  while (true) {
    if (word) return static_cast<int64_t>(w) * 64 + std::countr_zero(word);
    if (++w >= words.size()) return -1;
    word = words[w];
  }
}

// The highest set bit at or before `from` within one block's words; -1 when none.
int64_t prior_in_block(const std::array<uint64_t, 64>& words, int64_t from) {
  size_t w = static_cast<size_t>(from / 64);
  const int shift = static_cast<int>(63 - from % 64);
  uint64_t word = (words[w] << shift) >> shift;
  while (true) {
    if (word) return static_cast<int64_t>(w) * 64 + 63 - std::countl_zero(word);
    if (w == 0) return -1;
    word = words[--w];
  }
}

// Sorts non-negative numbers by their bytes, least significant first, through `scratch`:
// linear in the count, where a comparison sort of a thousand scattered bits costs several
// times more than the search that set them.
void radix_sort(std::vector<int64_t>& values, std::vector<int64_t>& scratch) {
  if (values.size() < 64) {
    std::sort(values.begin(), values.end());
    return;
  }
  constexpr int kDigitBits = 11;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  const int64_t top = *std::max_element(values.begin(), values.end());
  scratch.resize(values.size());
  std::array<uint32_t, kDigits> counts;
  for (int shift = 0; shift < 64 && (top >> shift) != 0; shift += kDigitBits) {
    counts.fill(0);
    for (int64_t v : values) ++counts[static_cast<size_t>(v >> shift) & (kDigits - 1)];
    uint32_t at = 0;
    for (uint32_t& c : counts) at += std::exchange(c, at);
    for (int64_t v : values) scratch[counts[static_cast<size_t>(v >> shift) & (kDigits - 1)]++] = v;
    values.swap(scratch);
  }
}

}  // namespace

TABSBitsArray::TABSBitsArray(const TABSBitsArray& other) { *this = other; }

TABSBitsArray& TABSBitsArray::operator=(const TABSBitsArray& other) {
  if (this == &other) return *this;
  chunks_.clear();
  last_ = LastBlock();
  in_blocks_ = other.in_blocks_;
  listed_ = other.listed_;
  listed_sorted_ = other.listed_sorted_;
  for (const auto& [number, chunk] : other.chunks_) {
    Chunk& copy = chunks_[number];
    copy.Occupied = chunk.Occupied;
    copy.Count = chunk.Count;
    for (int64_t k = 0; k < kChunkBlocks; ++k)
      if (chunk.Blocks[static_cast<size_t>(k)])
        copy.Blocks[static_cast<size_t>(k)] = std::make_unique<Block>(*chunk.Blocks[static_cast<size_t>(k)]);
  }
  size_ = other.size_;
  set_count_ = other.set_count_;
  return *this;
}

TABSBitsArray& TABSBitsArray::operator=(TABSBitsArray&& other) noexcept {
  if (this == &other) return *this;
  chunks_ = std::move(other.chunks_);
  last_ = std::exchange(other.last_, LastBlock());
  in_blocks_ = std::exchange(other.in_blocks_, false);
  listed_ = std::move(other.listed_);
  listed_sorted_ = std::exchange(other.listed_sorted_, 0);
  other.listed_.clear();
  size_ = std::exchange(other.size_, 0);
  set_count_ = std::exchange(other.set_count_, 0);
  other.chunks_.clear();
  return *this;
}

void TABSBitsArray::check(int64_t bit, int32_t code) const {
  if (bit < 0 || bit >= size_) RaiseError(code, static_cast<int32_t>(bit), static_cast<int32_t>(size_));
}

const TABSBitsArray::Block* TABSBitsArray::block(int64_t number) const {
  const auto it = chunks_.find(number / kChunkBlocks);
  return it == chunks_.end() ? nullptr : it->second.Blocks[static_cast<size_t>(number % kChunkBlocks)].get();
}

void TABSBitsArray::clear_set_bit(std::map<int64_t, Chunk>::iterator chunk, int64_t number, int64_t b) {
  const size_t k = static_cast<size_t>(number % kChunkBlocks);
  Block& in = *chunk->second.Blocks[k];
  in.Words[static_cast<size_t>(b / 64)] &= ~(uint64_t{1} << (b % 64));
  --in.Count;
  --chunk->second.Count;
  --set_count_;
  if (in.Count > 0) return;
  last_ = LastBlock();
  chunk->second.Blocks[k].reset();
  chunk->second.Occupied &= ~(uint64_t{1} << k);
  if (chunk->second.Count == 0) chunks_.erase(chunk);
}

void TABSBitsArray::sort_listed_now() const {
  // Only the entries after the sorted ones are sorted, then merged with them: a bit or
  // two set out of order after a long ordered run cost a merge, not a sort of everything.
  const auto sorted_end = listed_.begin() + static_cast<std::ptrdiff_t>(listed_sorted_);
  std::vector<int64_t> tail(sorted_end, listed_.end());
  std::vector<int64_t> scratch;
  radix_sort(tail, scratch);
  if (listed_sorted_ == 0) {
    listed_.swap(tail);
  } else {
    scratch.resize(listed_.size());
    std::merge(listed_.begin(), sorted_end, tail.begin(), tail.end(), scratch.begin());
    listed_.swap(scratch);
  }
  listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());
  listed_sorted_ = listed_.size();
  set_count_ = static_cast<int64_t>(listed_.size());
}

size_t TABSBitsArray::listed_from(int64_t bit) const {
  sort_listed();
  const size_t n = listed_.size();
  // Whether `i` is the answer: the entries before it lie below `bit`, those from it on not.
  auto fits = [&](size_t i) { return i <= n && (i == n || listed_[i] >= bit) && (i == 0 || listed_[i - 1] < bit); };
  // A step from the bit found last lands on that place again or on one beside it.
  const size_t h = listed_hint_;
  for (const size_t i : {h, h + 1, h - 1})
    if (fits(i)) return listed_hint_ = i;
  listed_hint_ = static_cast<size_t>(std::lower_bound(listed_.begin(), listed_.end(), bit) - listed_.begin());
  return listed_hint_;
}

void TABSBitsArray::move_listed_to_blocks() {
  in_blocks_ = true;
  set_count_ = 0;
  for (int64_t bit : listed_) set_in_blocks(bit, true);
  listed_.clear();
  listed_sorted_ = 0;
}

void TABSBitsArray::SetSize(int64_t bits) {
  if (bits < 0) RaiseError(10394, static_cast<int32_t>(bits), static_cast<int32_t>(size_));
  if (bits < size_ && !in_blocks_) {
    sort_listed();
    listed_.erase(std::lower_bound(listed_.begin(), listed_.end(), bits), listed_.end());
    listed_sorted_ = listed_.size();
    set_count_ = static_cast<int64_t>(listed_.size());
  } else if (bits < size_) {
    // Bits past the new end are cleared, so that growing again finds them clear.
    for (int64_t bit = NextSetBit(bits); bit >= 0; bit = NextSetBit(bit + 1)) {
      const int64_t number = bit / kBlockBits;
      clear_set_bit(chunks_.find(number / kChunkBlocks), number, bit % kBlockBits);
    }
  }
  size_ = bits;
}

bool TABSBitsArray::GetBit(int64_t bit) const {
  check(bit, 10395);
  if (!in_blocks_) {
    sort_listed();
    return std::binary_search(listed_.begin(), listed_.end(), bit);
  }
  const Block* in = block(bit / kBlockBits);
  if (!in) return false;
  const int64_t b = bit % kBlockBits;
  return (in->Words[static_cast<size_t>(b / 64)] >> (b % 64)) & 1;
}

void TABSBitsArray::SetBit(int64_t bit, bool value) {
  if (bit < 0) RaiseError(10428, static_cast<int32_t>(bit), static_cast<int32_t>(size_));
  if (bit >= size_) {
    if (!value) return;
    size_ = std::max<int64_t>(bit + 1, size_ + size_ / 2);
  }
  if (in_blocks_) {
    if (!(value && set_in_last_block(bit))) set_in_blocks(bit, value);
    return;
  }
  if (value) {
    const bool sorted = listed_sorted_ == listed_.size();
    if (sorted && !listed_.empty() && bit == listed_.back()) return;
    const bool in_order = sorted && (listed_.empty() || bit > listed_.back());
    listed_.push_back(bit);
    if (in_order) ++listed_sorted_;
    ++set_count_;
    if (static_cast<int64_t>(listed_.size()) > std::clamp(size_ / 16, kListedMin, kListedMax))
      move_listed_to_blocks();
    return;
  }
  sort_listed();
  const auto at = std::lower_bound(listed_.begin(), listed_.end(), bit);
  if (at == listed_.end() || *at != bit) return;
  listed_.erase(at);
  --listed_sorted_;
  --set_count_;
}

void TABSBitsArray::set_in_blocks(int64_t bit, bool value) {
  if (value && set_in_last_block(bit)) return;
  const int64_t number = bit / kBlockBits;
  const int64_t b = bit % kBlockBits;
  const uint64_t mask = uint64_t{1} << (b % 64);
  if (last_.Number == number && ((last_.Where->Words[static_cast<size_t>(b / 64)] & mask) != 0) == value) return;
  auto chunk = chunks_.find(number / kChunkBlocks);
  if (chunk == chunks_.end()) {
    if (!value) return;
    chunk = chunks_.emplace(number / kChunkBlocks, Chunk{}).first;
  }
  const size_t k = static_cast<size_t>(number % kChunkBlocks);
  std::unique_ptr<Block>& in = chunk->second.Blocks[k];
  if (!in) {
    if (!value) return;
    in = std::make_unique<Block>();
    chunk->second.Occupied |= uint64_t{1} << k;
  }
  uint64_t& word = in->Words[static_cast<size_t>(b / 64)];
  if (((word & mask) != 0) == value) return;
  if (!value) {
    clear_set_bit(chunk, number, b);
    return;
  }
  word |= mask;
  ++in->Count;
  ++chunk->second.Count;
  ++set_count_;
  last_ = LastBlock{number, in.get(), &chunk->second};
}

void TABSBitsArray::ClearAll() {
  last_ = LastBlock();
  chunks_.clear();
  in_blocks_ = false;
  listed_.clear();
  listed_sorted_ = 0;
  set_count_ = 0;
}

int64_t TABSBitsArray::NextSetBit(int64_t from) const {
  if (from < 0) from = 0;
  if (from >= size_) return -1;
  if (!in_blocks_) {
    const size_t at = listed_from(from);
    return at == listed_.size() ? -1 : listed_[at];
  }
  const int64_t number = from / kBlockBits;
  for (auto it = chunks_.lower_bound(number / kChunkBlocks); it != chunks_.end(); ++it) {
    uint64_t blocks = it->second.Occupied;
    if (it->first == number / kChunkBlocks) blocks &= ~uint64_t{0} << (number % kChunkBlocks);
    for (; blocks; blocks &= blocks - 1) {
      const int k = std::countr_zero(blocks);
      const int64_t base = (it->first * kChunkBlocks + k) * kBlockBits;
      const int64_t found = next_in_block(it->second.Blocks[static_cast<size_t>(k)]->Words, std::max(from, base) - base);
      if (found >= 0) return base + found;
    }
  }
  return -1;
}

int64_t TABSBitsArray::PriorSetBit(int64_t from) const {
  if (from >= size_) from = size_ - 1;
  if (from < 0) return -1;
  if (!in_blocks_) {
    const size_t at = listed_from(from + 1);
    return at == 0 ? -1 : listed_[at - 1];
  }
  const int64_t number = from / kBlockBits;
  auto it = chunks_.upper_bound(number / kChunkBlocks);
  while (it != chunks_.begin()) {
    --it;
    uint64_t blocks = it->second.Occupied;
    if (it->first == number / kChunkBlocks) {
      const int shift = static_cast<int>(kChunkBlocks - 1 - number % kChunkBlocks);
      blocks = (blocks << shift) >> shift;
    }
    while (blocks) {
      const int k = 63 - std::countl_zero(blocks);
      blocks &= ~(uint64_t{1} << k);
      const int64_t base = (it->first * kChunkBlocks + k) * kBlockBits;
      const int64_t found =
          prior_in_block(it->second.Blocks[static_cast<size_t>(k)]->Words, std::min(from - base, kBlockBits - 1));
      if (found >= 0) return base + found;
    }
  }
  return -1;
}

int64_t TABSBitsArray::NthSetBit(int64_t n) const {
  sort_listed();
  if (n < 1 || n > set_count_) return -1;
  if (!in_blocks_) return listed_[static_cast<size_t>(n - 1)];
  for (const auto& [chunk_number, chunk] : chunks_) {
    if (n > chunk.Count) {
      n -= chunk.Count;
      continue;
    }
    for (uint64_t blocks = chunk.Occupied; blocks; blocks &= blocks - 1) {
      const int k = std::countr_zero(blocks);
      const Block& block = *chunk.Blocks[static_cast<size_t>(k)];
      if (n > block.Count) {
        n -= block.Count;
        continue;
      }
      for (size_t w = 0; w < block.Words.size(); ++w) {
        const int ones = std::popcount(block.Words[w]);
        if (n > ones) {
          n -= ones;
          continue;
        }
        uint64_t word = block.Words[w];
        for (int64_t i = 1; i < n; ++i) word &= word - 1;
        return (chunk_number * kChunkBlocks + k) * kBlockBits + static_cast<int64_t>(w) * 64 + std::countr_zero(word);
      }
    }
  }
  return -1;
}

int64_t TABSBitsArray::RankOf(int64_t bit) const {
  check(bit, 10429);
  if (!in_blocks_) {
    return static_cast<int64_t>(listed_from(bit));
  }
  int64_t rank = 0;
  const int64_t number = bit / kBlockBits;
  for (auto it = chunks_.begin(); it != chunks_.end() && it->first <= number / kChunkBlocks; ++it) {
    if (it->first < number / kChunkBlocks) {
      rank += it->second.Count;
      continue;
    }
    for (uint64_t blocks = it->second.Occupied; blocks; blocks &= blocks - 1) {
      const int k = std::countr_zero(blocks);
      const Block& block = *it->second.Blocks[static_cast<size_t>(k)];
      if (k < number % kChunkBlocks) {
        rank += block.Count;
        continue;
      }
      if (k > number % kChunkBlocks) break;
      const int64_t b = bit % kBlockBits;
      const size_t w = static_cast<size_t>(b / 64);
      for (size_t i = 0; i < w; ++i) rank += std::popcount(block.Words[i]);
      if (b % 64) rank += std::popcount(block.Words[w] & ((uint64_t{1} << (b % 64)) - 1));
    }
  }
  return rank;
}

}  // namespace dadoveri
