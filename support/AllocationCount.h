#pragma once

#include <cstddef>

namespace vedodu::allocations
{

//==============================================================================
/** The global allocations counted so far: operator new in all its forms, on
    every thread whose counting is on. A program that links this library
    replaces the global operators, and so does every plug-in it loads that
    takes them from the program. */
struct Tally
{
    long count = 0;        ///< calls
    std::size_t bytes = 0; ///< bytes asked for
};

/** What has been counted since the start or the last reset. */
Tally counted() noexcept;

/** Starts the count again from nothing. */
void reset() noexcept;

//==============================================================================
/** Counting on for the calling thread while it lives. */
class Counting
{
public:
    Counting() noexcept;
    ~Counting();

    Counting (const Counting&) = delete;
    Counting& operator= (const Counting&) = delete;

private:
    const bool was;
};

/** Counting off for the calling thread while it lives: for what a host does
    itself inside a call of the plug-in's. */
class NotCounting
{
public:
    NotCounting() noexcept;
    ~NotCounting();

    NotCounting (const NotCounting&) = delete;
    NotCounting& operator= (const NotCounting&) = delete;

private:
    const bool was;
};

} // namespace vedodu::allocations
