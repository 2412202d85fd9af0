#pragma once

#include "app/url_scheme_handling/url_scheme_router.h"

namespace tunestead {

/// What the application's URL-scheme routers have in common: each holds the router of its host.
class Routable
{
public:
    virtual ~Routable() = default;
    virtual URLSchemeRouter &router() = 0;
};

} // namespace tunestead
