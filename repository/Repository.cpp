/*
 * Builds the repository around its state and hands out references into that state, which are valid
 * only while the repository lives.
 */
#include "repository/Repository.hpp"

#include "repository/store/RepositoryState.hpp"

namespace tandrel {

// The other members live beside the state they work on, in store/.

Repository::Repository(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the unique_ptr needs State complete, and the header only
// declares it.
Repository::~Repository() = default;

Destination& Repository::destination() const {
    return *state_->destination_;
}
const RepositoryConfig& Repository::config() const {
    return state_->config_;
}
const RepositoryKeys& Repository::keys() const {
    return state_->keys_;
}
const BlobCipher& Repository::cipher() const {
    return state_->cipher_;
}
const DeviceID& Repository::deviceID() const {
    return state_->deviceID_;
}
const std::string& Repository::appVersion() const {
    return state_->appVersion_;
}

}  // namespace tandrel
