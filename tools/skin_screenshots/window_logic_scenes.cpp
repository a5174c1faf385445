#include "scenes.h"

std::vector<Scene> WindowLogicScenes() {
    // The window logic's pages join here once it exists.
    return {};
}
