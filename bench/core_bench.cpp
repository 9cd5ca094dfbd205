// Benchmarks of the foundation core: allocator, smart_ptr and exceptions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "ubx/base/stdexcept.hpp"
#include "ubx/ext/handle.hpp"

namespace {

// Each block is freed before the next is requested, so this measures the cost of an allocate and
// deallocate pair, not of a growing heap.
void BM_MallocAllocator(benchmark::State& state) {
    ubxc::allocator& a = ubxc::allocator::internal_global_allocator();
    size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = a.allocate(n);
        benchmark::DoNotOptimize(p);
        a.deallocate(p);
    }
}
BENCHMARK(BM_MallocAllocator)->Arg(16)->Arg(256)->Arg(4096);

void BM_PlainMalloc(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        // Without this the compiler may drop the malloc and free pair altogether, as nothing else
        // uses the block.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_PlainMalloc)->Arg(16)->Arg(256)->Arg(4096);

// The payload of both pointer benchmarks, so that they differ only in the pointer type.
struct Item {
    long a = 1, b = 2;
};

void BM_SmartPtrCreate(benchmark::State& state) {
    ubxc::allocator& a = ubxc::allocator::internal_global_allocator();
    for (auto _ : state) {
        ubxc::smart_ptr<Item> p;
        // The new expression takes both the smart pointer and the allocator, and p holds the
        // object afterwards. As p leaves scope in each iteration, release is timed along with
        // creation.
        new (p, a) Item();
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_SmartPtrCreate);

void BM_SharedPtrCreate(benchmark::State& state) {
    for (auto _ : state) {
        auto p = std::make_shared<Item>();
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_SharedPtrCreate);

void BM_SmartPtrCopy(benchmark::State& state) {
    ubxc::smart_ptr<Item> p;
    // This reference outlives the loop, so dropping q never frees the object and only the copy and
    // release are timed.
    new (p, ubxc::allocator::internal_global_allocator()) Item();
    for (auto _ : state) {
        ubxc::smart_ptr<Item> q(p);
        benchmark::DoNotOptimize(q.get());
    }
}
BENCHMARK(BM_SmartPtrCopy);

// Both exception objects go out of scope in each iteration, so their destruction counts too.
void BM_ExceptionBuildCopyDrop(benchmark::State& state) {
    for (auto _ : state) {
        ubxc::out_of_range e(__FILE__, __LINE__, 7, 0, 5);
        ubxc::exception copy(e);
        copy.mark_processed();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ExceptionBuildCopyDrop);

}  // namespace

BENCHMARK_MAIN();
