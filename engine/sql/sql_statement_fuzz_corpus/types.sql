SELECT i, w * 2, l / 3, f * 1e300, n + mo, d, tm, ts, b, UPPER(s) + c, y, z, g FROM v WHERE s LIKE 'a%' OR d > '2000-01-01' ORDER BY s DESC, f
