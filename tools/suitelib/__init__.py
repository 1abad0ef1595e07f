"""Suite runner for the matrix benchmark programs: runs, checks, summarises, exports, plots."""
