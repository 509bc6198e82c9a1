/*
 * Chooses the bundle the kit's resources are loaded from by trying a fixed list of places and
 * taking the first hit. resourceBundle runs that search through a SharedInstance, while
 * findResourceBundle takes both starting bundles as arguments, so the same search can run on other
 * bundles.
 */
#include "OrvexCore/Model/BundleAccessor.hpp"

#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// Stands for the kit's code: the bundle that holds it is Bundle::kit().
class BundleMarker {};

std::shared_ptr<Bundle> openNestedResourceBundle(const std::shared_ptr<Bundle>& bundle) {
    if (!bundle) return nullptr;
    auto path = bundle->pathForResource(BundleAccessor::resourceBundleName, BundleAccessor::resourceBundleExtension);
    return path ? Bundle::open(*path) : nullptr;
}

}  // namespace

std::shared_ptr<Bundle> BundleAccessor::findResourceBundle(const std::shared_ptr<Bundle>& frameworkBundle,
                                                           const std::shared_ptr<Bundle>& mainBundle) {
    if (frameworkBundle && frameworkBundle->pathForResource(soundName, soundExtension, soundSubdirectory)) {
        return frameworkBundle;
    }
    if (auto nested = openNestedResourceBundle(frameworkBundle)) return nested;
    if (auto nested = openNestedResourceBundle(mainBundle)) return nested;
    OrvexLogger::warning("Orvex: Could not find resource bundle, using framework bundle");
    // The result can be null: a null frameworkBundle fails both of its own steps above and comes
    // back here when mainBundle yields nothing either.
    return frameworkBundle;
}

std::shared_ptr<Bundle> BundleAccessor::resourceBundle() {
    static SharedInstance<Bundle> instance("BundleAccessor.resourceBundle", [] {
        [[maybe_unused]] BundleMarker marker;
        return findResourceBundle(Bundle::kit(), Bundle::main());
    });
    return instance.get();
}

}  // namespace orvex
