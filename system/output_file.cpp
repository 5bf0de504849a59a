#include "system/file.h"

#include "system/copy_in_place.h"
#include "system/error_text.h"
#include "system/output_calls.h"
#include "system/read_back.h"
#include "system/replacement.h"

namespace platform {

namespace {

// How often a run looks again where another file has taken the output's
// name meanwhile: each such file is another run's mesh, which a run puts
// there once, so racing runs settle soon; the bound is only for a file
// system that would show a new file at every look. Forty runs at once
// under an emulator have needed more than eight.
constexpr int replaced_tries = 64;

// Opens whatever now stands at the output's name, looking again while other
// runs' renames replace it; `tries` counts the looks of the whole commit.
std::error_code reopen_settled(output_state& s, int& tries) noexcept {
    for (;; ++tries) {
        if (tries > replaced_tries)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        bool replaced = false;
        if (const auto failure = reopen_old_output(s, replaced)) return failure;
        if (!replaced) return {};
    }
}

}  // namespace

output_file::output_file() noexcept = default;

output_file::~output_file() {
    discard();
}

std::error_code output_file::create(std::string_view target, const input_file& source) noexcept {
    discard();
    old_damaged_ = false;
    findings_ = {};
    written_ = {};
    memory_.clear();
    size_ = 0;
    temporary_ = false;
    state_.reset(make_output_state());
    if (!state_) return std::make_error_code(std::errc::not_enough_memory);
    for (int tries = 0;; ++tries) {
        bool replaced = false;
        const bool final_look = tries == replaced_tries;
        if (const auto failure = open_old_output(*state_, target, findings_, final_look, replaced))
            return failure;
        if (!replaced) break;
        if (final_look) return std::make_error_code(std::errc::resource_unavailable_try_again);
        findings_ = {};
    }
    if (findings_.exists && old_output_is(*state_, source)) return is_the_listing();
    if (findings_.exists && old_output_is_standard_output(*state_)) return is_standard_output();
    return make_temporary(*state_, findings_, temporary_);
}

std::error_code output_file::write(const char* bytes, std::size_t size) noexcept {
    size_ += size;
    if (!temporary_) return memory_.append(bytes, size);
    // Only an old output can take the mesh in place, read back from here.
    if (findings_.exists) written_.add(bytes, size);
    return write_temporary(*state_, bytes, size);
}

std::error_code output_file::commit() noexcept {
    if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
    output_state& s = *state_;
    std::error_code failure;
    if (temporary_ && (failure = complete_temporary(s, findings_))) {
        discard();
        return failure;
    }
    if (temporary_ && choose_replacement(findings_) == replacement_strategy::rename) {
        switch (rename_into_place(s, findings_, failure)) {
            case put_outcome::done:
                keep_old_output(s);
                discard();
                return failure;
            case put_outcome::moved_aside:
                // Both meshes stay where moved_aside() says.
                return failure;
            case put_outcome::failed:
                discard();
                return failure;
            case put_outcome::copy_instead:
                if (!copy_when_rename_fails(findings_)) {
                    discard();
                    return failure;
                }
                break;
        }
    }
    if (!findings_.exists) {
        discard();
        return std::make_error_code(std::errc::bad_file_descriptor);
    }

    int tries = 0;
    if (!old_output_open(s) && (failure = reopen_settled(s, tries))) {
        discard();
        return failure;
    }
    // The copy in place takes the mesh from memory, so that the temporary's
    // room is free again before the old file may need more.
    if (temporary_) {
        failure = read_back(temporary_reader(s), size_, written_.value(), memory_);
        remove_temporary(s);
        temporary_ = false;
        if (failure) {
            discard();
            return failure;
        }
    }
    copy_result copied;
    for (;;) {
        copied = copy_in_place(old_in_place(s), memory_.data(), memory_.size());
        if (!copied.moved) break;
        // Another run put its mesh at the name: the last complete mesh wins.
        if ((copied.failure = reopen_settled(s, ++tries))) break;
    }
    if (!copied.failure) keep_old_output(s);
    old_damaged_ = copied.old_damaged;
    discard();
    return copied.failure;
}

bool output_file::moved_aside(std::string_view& old_name,
                              std::string_view& new_name) const noexcept {
    return state_ && moved_aside_names(*state_, old_name, new_name);
}

void output_file::discard() noexcept {
    state_.reset();
    temporary_ = false;
}

}  // namespace platform
