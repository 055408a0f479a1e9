#!/usr/bin/env python3
"""Independent model of the analyses, for pinning expected coefficients.

Written apart from the C++ code, step by step from the fixed-point rules;
the coefficient vectors pinned in tests/analysis_test.cpp come from it."""
import math

def wrap(v, bits):
    m = 1 << bits
    v &= m - 1
    return v - m if v >= m >> 1 else v

def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q

WINDOW = [min(32767, math.floor(17809.41 - 14957.69 * math.cos(2 * math.pi * (i + 0.5) / 4096) + 0.5))
          for i in range(4096)]

def schur(r, M, frac, bits, one, strict):
    # r: dict index -> value for -M..M
    a = [0] * (M + 1)
    a[0] = one
    half = 1 << (frac - 1)
    def rho(p):
        return (p + half) >> frac
    for m in range(1, M + 1):
        if r[0] == 0:
            return 1, None
        if (abs(r[0]) <= abs(r[m])) if strict else (abs(r[0]) < abs(r[m])):
            return 2, None
        k = -tdiv(r[m] * (1 << frac), r[0])
        new = dict(r)
        for i in range((m - 1) // 2 + 1, M + 1):
            j = m - i
            if i == j:
                new[i] = wrap(r[i] + rho(k * r[i]), bits)
            else:
                new[i] = wrap(r[i] + rho(k * r[j]), bits)
                new[j] = wrap(r[j] + rho(k * r[i]), bits)
        r = new
        a[m] = k >> 2
        olda = list(a)
        for i in range(1, m // 2 + 1):
            j = m - i
            if i == j:
                a[i] = wrap(olda[i] + rho(k * olda[i]), bits)
            else:
                a[i] = wrap(olda[i] + rho(k * olda[j]), bits)
                a[j] = wrap(olda[j] + rho(k * olda[i]), bits)
    return 0, a

def autocorrelation8(frame_bytes, M):
    s = [b - 128 for b in frame_bytes]
    N = len(s)
    R = [sum(s[n] * s[n + l] for n in range(N - l)) if l < N else 0 for l in range(M + 1)]
    assert all(-2**31 <= x < 2**31 for x in R)
    if R[0] == 0:
        return 1, None
    sigma = 0
    while R[0] * 2**sigma < 2**30:
        sigma += 1
    assert 2**30 <= R[0] * 2**sigma < 2**31
    h = (R[0] * 2**sigma) // 65536
    r = {}
    for l in range(M + 1):
        r[l] = r[-l] = wrap(tdiv(R[l] * 2**(sigma - 2), h), 16)
    return schur(r, M, 14, 16, 4096, True)

def window_frame(frame):
    N = len(frame)
    step = 2**28 // N
    phase = step // 2
    y = []
    for n in range(N):
        w = WINDOW[phase // 65536]
        y.append((frame[n] * w + 16384) // 32768)
        phase += step
    return y

def autocorrelation16(frame, M):
    y = window_frame(frame)
    N = len(y)
    R = [sum(y[n] * y[n + l] for n in range(N - l)) if l < N else 0 for l in range(M + 1)]
    if R[0] == 0:
        return 1, None
    sigma = 0
    while R[0] * 2**sigma < 2**62:
        sigma += 1
    assert 2**62 <= R[0] * 2**sigma < 2**63
    h = (R[0] * 2**sigma) // 2**32
    r = {}
    for l in range(M + 1):
        r[l] = r[-l] = wrap(tdiv(R[l] * 2**(sigma - 2), h), 32)
    st, a = schur(r, M, 30, 32, 2**28, False)
    if st:
        return st, None
    return 0, [x // 65536 for x in a]

def covariance(p, N, M):
    """p: signed values, M history then N frame samples (floats used as in double)."""
    assert len(p) == N + M
    phi = [[0.0] * (M + 1) for _ in range(M + 1)]
    for j in range(M + 1):
        s = 0.0
        for n in range(M, N + M):
            s += float(p[n]) * float(p[n - j])
        phi[0][j] = s
    for i in range(1, M + 1):
        for j in range(i, M + 1):
            phi[i][j] = phi[i - 1][j - 1] + float(p[M - i]) * p[M - j] - float(p[N + M - i]) * p[N + M - j]
    if phi[0][0] == 0.0:
        return 1, None
    V = {}
    L = {}
    y = [0.0] * (M + 1)
    for i in range(1, M + 1):
        for j in range(1, i + 1):
            s = 0.0
            for k in range(1, j):
                s += V[(k, i)] * L[(j, k)]
            v = phi[j][i] - s
            V[(j, i)] = v
            if j < i:
                L[(i, j)] = v / V[(j, j)]
        if V[(i, i)] == 0.0:
            return 2, None
        s = 0.0
        for j in range(1, i):
            s += y[j] * V[(j, i)]
        y[i] = (-phi[0][i] - s) / V[(i, i)]
    a = [0.0] * (M + 1)
    for i in range(M, 0, -1):
        s = 0.0
        for j in range(i + 1, M + 1):
            s += L[(j, i)] * a[j]
        a[i] = y[i] - s
    a[0] = 1.0
    c = []
    for x in a:
        v = x * 4096.0
        if not math.isfinite(v) or abs(round(v)) >= 2**63:
            c.append(0)
        else:
            c.append(wrap(round(v), 16))
    return 0, c

# ---- integer test signals (mirrored in the C++ test) ----

def resonance(count, a1, a2, noise_shift, seed, lo, hi):
    state = seed
    v1 = v2 = 0
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        noise = ((state >> 16) & 0x7FFF) - 16384
        v = ((a1 * v1 - a2 * v2) >> 14) + (noise >> noise_shift)
        v = max(lo, min(hi, v))
        out.append(v)
        v2, v1 = v1, v
    return out
