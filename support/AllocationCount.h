// Heap allocations counted: a program that links this replaces operator new with one
// that counts every call, on every thread and on the calling thread apart.
#pragma once

// Allocations by operator new on the calling thread while a ThreadAllocations is alive.
class ThreadAllocations {
  public:
    ThreadAllocations();
    ~ThreadAllocations();
    ThreadAllocations(const ThreadAllocations&) = delete;
    ThreadAllocations& operator=(const ThreadAllocations&) = delete;

    // Allocations counted so far.
    long Count() const;

  private:
    long start;
};

// Allocations by operator new on every thread since the program started.
long ProcessAllocations();
