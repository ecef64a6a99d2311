#pragma once

#include <dispatch/dispatch.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace standin::detail {

/// The blocks waiting on one dispatch queue, oldest first, in a ring that grows when full and never
/// shrinks. Like the Mac's dispatch, which keeps the continuations it has used for the next blocks,
/// a queue that has once held n blocks allocates nothing more to hold n again, so submitting a
/// block allocates no memory that another thread then frees. Not thread-safe: the queue's mutex
/// guards it.
class BlockRing {
  public:
    struct Block {
        dispatch_function_t work = nullptr;
        void* context = nullptr;
    };

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    /// Adds `block` after the others, doubling the ring first when it is full.
    void push(Block block) {
        if (count_ == slots_.size()) {
            grow();
        }
        slots_[(head_ + count_) % slots_.size()] = block;
        ++count_;
    }

    /// Takes the oldest block out; the ring must not be empty.
    Block pop() {
        const Block block = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return block;
    }

    /// Forgets every block, keeping the room.
    void clear() {
        head_ = 0;
        count_ = 0;
    }

  private:
    void grow() {
        std::vector<Block> grown(slots_.empty() ? 64 : 2 * slots_.size());
        for (std::size_t i = 0; i < count_; ++i) {
            grown[i] = slots_[(head_ + i) % slots_.size()];
        }
        slots_ = std::move(grown);
        head_ = 0;
    }

    std::vector<Block> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace standin::detail
