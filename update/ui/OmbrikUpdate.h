#pragma once

/*  The update check shared by the maker's plug-ins: a release feed fetched
    in the background, cached on disk for every process of the user, and the
    answer to "is there something newer for this product?", offered through
    the update pill and its details panel.

    The free functions may be called from any thread; the Service and the
    pill belong to the message thread.

    One header per unit: versions and the feed (OmbrikFeed.h), JSON
    (OmbrikJson.h), the files (OmbrikStorage.h), HTTP (OmbrikHttp.h), the
    service (OmbrikService.h), the pill and its panel (OmbrikPill.h,
    OmbrikPanel.h) and the browser opener (OmbrikBrowser.h). This header
    gathers the ones an editor uses.
*/

#include "OmbrikBrowser.h"
#include "OmbrikPill.h"

#include <OmbrikFeed.h>
#include <OmbrikJson.h>
#include <OmbrikService.h>
#include <OmbrikStorage.h>
