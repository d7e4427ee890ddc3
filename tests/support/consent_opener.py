#!/usr/bin/env python3
"""Stands in for the user's browser in the consent tests: first asks the
redirect address with a wrong state (which must be refused), then follows
the redirect the service would send after a granted sign-in."""
import sys
import urllib.error
import urllib.parse
import urllib.request

query = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
redirect = query["redirect_uri"][0]
state = query["state"][0]
try:
    urllib.request.urlopen(redirect + "/?code=forged&state=wrong", timeout=10)
except urllib.error.HTTPError:
    pass
urllib.request.urlopen(redirect + "/?code=granted%2B1&state=" + urllib.parse.quote(state),
                       timeout=10)
