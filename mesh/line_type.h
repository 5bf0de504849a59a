#pragma once

// The contract between the listing reader's pass and a kernel's line type
// (kernels/): what each must provide, checked where each pass is compiled.

#include <concepts>
#include <cstdint>

#include "mesh/mesh_types.h"

namespace mesh {

// Every line type reads one vertex or face line from `first`, its limit
// `last`, and returns where it stopped, or nullptr to leave the line to the
// general way; reads_in_runs<T> says whether the pass hands it runs of
// lines of type T, read by read_own_form(), which declines in the same way.
template <class L>
concept line_type = requires(const char* p, vertex& v, face& f) {
    { L::template reads_in_runs<vertex> } -> std::convertible_to<bool>;
    { L::template reads_in_runs<face> } -> std::convertible_to<bool>;
    { L::read_line(p, p, v) } -> std::same_as<const char*>;
    { L::read_line(p, p, f) } -> std::same_as<const char*>;
    { L::read_own_form(p, p, v) } -> std::same_as<const char*>;
    { L::read_own_form(p, p, f) } -> std::same_as<const char*>;
};

// A line type that keeps the shapes of lines it has read, in the slots of
// kernels/shape_slots.h: shape_pair() is the pair of slots a line's bytes
// pick, read_by_shape() reads a line by a kept shape, has_shape() tells a
// slot that keeps one, and seed_empty_pair() fills the pair that an empty
// slot's bytes would pick.
template <class L>
concept shape_keeping_line_type = line_type<L> &&
    requires(const char* p, vertex& v, face& f, typename L::vertex_shape& vs,
             typename L::face_shape& fs) {
    L::seed_empty_pair(&vs, &fs);
    { L::has_shape(vs) } -> std::same_as<bool>;
    { L::has_shape(fs) } -> std::same_as<bool>;
    { L::shape_pair(p, &v) } -> std::same_as<unsigned>;
    { L::shape_pair(p, &f) } -> std::same_as<unsigned>;
    { L::read_by_shape(p, vs, v) } -> std::same_as<const char*>;
    { L::read_by_shape(p, fs, f) } -> std::same_as<const char*>;
    { L::read_own_form(p, p, v, vs) } -> std::same_as<const char*>;
    { L::read_own_form(p, p, f, fs) } -> std::same_as<const char*>;
};

// A line type that finds the line feeds among 64 bytes at once, a bit each:
// the pass then takes each line's start from them (listing_reader::read_run()).
template <class L>
concept line_feed_finding_line_type = line_type<L> && requires(const char* p) {
    { L::line_feeds(p) } -> std::same_as<std::uint64_t>;
};

// What reads each line of a run for the listing reader (read_run()): the
// line from `first`, short of `limit`, handed to `put`, whose answer comes
// back in `more`; where the line ended, or nullptr where the line is left to
// the careful way. ready() is false where the reader cannot read runs.
template <class R>
concept run_line_reader = requires(const R& r, const char* p, bool& more,
                                   bool (&put)(const typename R::value_type&)) {
    { r.ready() } -> std::same_as<bool>;
    { r.read(p, p, put, more) } -> std::same_as<const char*>;
};

}  // namespace mesh
