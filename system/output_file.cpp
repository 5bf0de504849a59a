#include "system/file.h"

#include "system/error_text.h"
#include "system/output_calls.h"
#include "system/copy_in_place.h"
#include "system/read_back.h"
#include "system/replacement.h"

namespace platform {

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
    if (const auto failure = open_old_output(*state_, target, findings_)) return failure;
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
    for (int tries = 0;; ++tries) {
        copied = copy_in_place(old_in_place(s), memory_.data(), memory_.size());
        if (!copied.moved) break;
        // Another run put its mesh at the name: the last complete mesh wins.
        if (tries == replaced_tries) {
            copied.failure = std::make_error_code(std::errc::resource_unavailable_try_again);
            break;
        }
        if ((copied.failure = reopen_old_output(s))) break;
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
