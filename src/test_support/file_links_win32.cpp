#include "test_support/file_links.h"

namespace vesko::test_support {

std::vector<LinkKind> links_a_user_can_make() { return {LinkKind::Hard}; }

}  // namespace vesko::test_support
