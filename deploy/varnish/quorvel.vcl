# quorvel cache: Varnish (7.x) in front of the origin (deploy/nginx/
# origin.conf or any web server that sends ETag or Last-Modified). Name the
# Varnish hosts in the launcher's "server" lines, never the origin.
#
#   varnishd -a :80 -f /etc/varnish/quorvel.vcl -s file,/var/lib/varnish/quorvel.bin,50G
#
# Storage: at least three releases (the one served, the one before, which
# launches that began before a publish still finish, and room to spare);
# "-s malloc" only when a release fits in memory several times.
#
# What the launcher asks: every file with a query of its own ("?<clock>"),
# "Pragma: no-cache" and "Cache-Control: no-cache"; an archive it already has
# with "Range: bytes=0-23" (its 24-byte checksum text, to see whether it
# changed); the rest of a cut download with "Range: bytes=N-" and
# "If-Range: <ETag>".
#
# Every request is answered from a stored copy that Varnish has just
# revalidated with the origin (If-None-Match / If-Modified-Since): an
# unchanged file costs one 304 at the origin, a changed one is fetched once,
# and a launch that starts after a publish never gets the new halvoran.lc
# with an old archive. Ranges are cut from the stored copy.

vcl 4.1;

backend origin {
    .host = "origin.example.org";
    .port = "80";
    # The fetch of the largest archive, between two reads.
    .first_byte_timeout = 60s;
    .between_bytes_timeout = 60s;
}

sub vcl_recv {
    if (req.method != "GET" && req.method != "HEAD") {
        return (synth(405));
    }
    # The query is the launcher's clock, different on every request: with it
    # in the key nothing would ever be served from the cache.
    set req.url = regsub(req.url, "\?.*$", "");
    # The launcher's "no-cache" asks for a current copy, which every answer
    # here is (see vcl_backend_response); nothing else of the request
    # changes the file.
    unset req.http.Cache-Control;
    unset req.http.Pragma;
    unset req.http.Cookie;
    unset req.http.Authorization;
    # A stored copy past its validity is served only after the origin has
    # confirmed it (see vcl_backend_response), except when the origin has
    # just failed to answer (see vcl_deliver): then the stored copy, as
    # nginx's proxy_cache_use_stale serves it.
    if (req.restarts == 0) {
        set req.grace = 0s;
    } else {
        set req.grace = 7d;
    }
    return (hash);
}

sub vcl_hash {
    # One copy per file, whatever Host a launcher names.
    hash_data(req.url);
    return (lookup);
}

sub vcl_backend_fetch {
    # On a miss Varnish fetches the whole file (it drops Range) and cuts the
    # range from it; the origin's name for the Host.
    set bereq.http.Host = "origin.example.org";
}

sub vcl_backend_response {
    if (beresp.status != 200) {
        # A 404 or an error of the origin is not kept: the next request
        # asks again.
        set beresp.uncacheable = true;
        set beresp.ttl = 0s;
        return (deliver);
    }
    # Stored, fresh for a microsecond only, and kept a week for
    # revalidation: each request finds the copy expired and asks the origin
    # whether it is current (If-None-Match / If-Modified-Since; a 304 of
    # about 200 bytes, then Varnish serves its copy), so a publish reaches
    # every launch that starts after it. halvoran.lc, halvoran.sig and the
    # archives alike: a validity for any of them would let a launch that
    # starts after a publish get the new command file with an old archive.
    # Not 0s: Varnish never finds such a copy again, and fetches the whole
    # file each time. The grace is for an origin that is down only
    # (vcl_recv): served to every request, it would give the old copy while
    # the new one is fetched. The origin's "Cache-Control: no-cache" asks the same;
    # Varnish's own rule would store nothing with it.
    set beresp.ttl = 0.001s / 1000;
    set beresp.grace = 7d;
    set beresp.keep = 7d;
    # The launcher asks for the first 24 bytes of an archive that is being
    # fetched: streaming lets the range go out as soon as they are there.
    set beresp.do_stream = true;
    return (deliver);
}

sub vcl_deliver {
    # The origin down or failing: once more, taking the stored copy.
    if (resp.status >= 500 && req.restarts == 0) {
        return (restart);
    }
    # X-Varnish and Age tell a hit from a fetch; "Via" adds nothing here.
    unset resp.http.Via;
    return (deliver);
}
